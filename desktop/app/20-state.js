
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
};

// The submission callback of the open dialog.
let modalSubmit = null;
// The number of the dialog's latest opening.
let modalOpening = 0;
