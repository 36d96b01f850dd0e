
// ---- state ---------------------------------------------------------------------------------
// The one client record; its fields are written in place, the record itself never replaced.

const state = {
  data: null,
  server: null,
  channel: null,
  room: null,
  voiceChannel: null,
  voiceStatus: 'ready',
  voicePhase: '',
  voiceError: '',
  voiceJoining: false,
  muted: false,
  deafened: false,
  messages: [],
  messageTimer: null,
  intentionalDisconnect: false,
  // The submission callback of the open dialog.
  modalSubmit: null,
  // The number of the dialog's latest opening.
  modalOpening: 0,
  // The number of the latest voice join or leave.
  voiceAttempt: 0,
  pushToTalkListening: false,
  // The mark of the latest messages request or shown send.
  messageClock: 0,
};
