
// ---- voice rooms ---------------------------------------------------------------------------
// Stand-in until the voice section replaces this file: a stage that joins nothing.

function withTimeout(promise, milliseconds, message) {
  let timer;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(message)), milliseconds);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function friendlyVoiceError(error) {
  return errorMessage(error === undefined || error === null || error === '' ? 'Bilinmeyen hata' : error);
}

function roomEvent(room, name, handler) {
  const events = window.LivekitClient && window.LivekitClient.RoomEvent;
  if (room && events && events[name]) room.on(events[name], handler);
}

function voicePeople() {
  const room = state.room;
  return room ? [room.localParticipant, ...room.remoteParticipants.values()] : [];
}

function renderVoicePanel() {
  const panel = $('#voice-panel');
  panel.classList.add('hidden');
  panel.replaceChildren();
}

function renderVoice(channel, status = state.voiceStatus, error = state.voiceError) {
  stopMessagePolling();
  state.channel = channel;
  state.voiceChannel = channel;
  state.voiceStatus = status;
  state.voiceError = error;
  setHeading(channel.name, icons.voice);
  const stage = element('section', 'voice-stage');
  stage.append(element('h2', '', channel.name));
  $('#content-body').replaceChildren(stage);
  renderVoicePanel();
}

async function joinVoice(channel) {
  renderVoice(channel, 'ready', '');
}

async function leaveVoice(notify = true) {
  state.room = null;
  renderVoicePanel();
  if (notify) toast('Ses kanalından ayrıldın.');
}

async function toggleMic() {
  if (!state.room) toast('Önce bir ses kanalına katıl.');
}

function toggleDeafen() {
  if (!state.room) toast('Önce bir ses kanalına katıl.');
}

function listenPushToTalk() {
  window.__KOVANTA__.event.listen('ptt-state', () => {}).catch(() => {});
}
