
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
  // By channel id, the mark of the reply or send that its list shows (see isNewer).
  appliedMarks: new Map(),
  // The format of the messages' times, made at the first time shown (see messageTime).
  timeFormat: null,
  // How many rows of the message list skip style and layout (see skipRowsBefore); -1 before any.
  skippedCount: -1,
  // Ends the running voice join's wait for its current step; a leave calls it, so that the join
  // ends with the leave rather than at that step's limit.
  releaseVoiceJoin: () => {},
  // The voice stage renderVoice drew last, with what it was drawn from.
  drawnStage: null,
  // The heading's icon as renderVoice put it: the toolbar is set again only when it shows
  // something else.
  drawnHeadingIcon: null,
};
