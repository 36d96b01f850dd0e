
// ---- voice stage and voice panel -----------------------------------------------------------
// Drawn from the voice fields of `state`. Texts go in through parsedText, so every node reads as
// it did when the stage was escaped markup; the clicks are taken by listeners installed once.

const VOICE_STATUS_TEXT = new Map([
  ['ready', 'Hazır'],
  ['connecting', 'Bağlanıyor'],
  ['connected', 'Bağlandı'],
  ['reconnecting', 'Yeniden bağlanıyor'],
  ['error', 'Bağlantı hatası'],
]);

// The channel each drawn action button joins or leaves, and whether it leaves: a click acts on
// the stage as it was drawn, not on the state since.
const drawnAction = new WeakMap();

// The stage renderVoice drew last, with what it was drawn from.
let drawnStage = null;

function voicePersonName(person) {
  return text(person.name) || text(person.identity);
}

function voicePersonRow(participant) {
  const name = voicePersonName(participant);
  const row = element('div', 'voice-nav-person');
  row.append(element('span', 'avatar tiny', initials(name)), element('span', '', name));
  return row;
}

function voiceStatusText(status) {
  return VOICE_STATUS_TEXT.has(status) ? VOICE_STATUS_TEXT.get(status) : String(status);
}

// The page's icons parsed once each; every drawing takes copies.
const parsedIcons = new Map();
function iconNode(icon) {
  if (!parsedIcons.has(icon)) {
    const template = document.createElement('template');
    template.innerHTML = icon;
    parsedIcons.set(icon, template.content);
  }
  return parsedIcons.get(icon).cloneNode(true);
}

// An element holding one of the page's icons.
function iconHolder(tag, className, icon) {
  const holder = element(tag, className);
  holder.append(iconNode(icon));
  return holder;
}

function voiceCard(person, own) {
  const name = voicePersonName(person);
  const card = element('div', `voice-person${person.isSpeaking ? ' speaking' : ''}`);
  card.append(
    element('div', 'voice-avatar', parsedText(initials(name))),
    element('b', '', parsedText(`${name}${own ? ' (Sen)' : ''}`)),
    element('span', '', person.isMicrophoneEnabled ? 'Mikrofon açık' : 'Mikrofon kapalı'),
  );
  return card;
}

function voiceGrid() {
  const grid = element('div');
  grid.id = 'voice-grid';
  grid.className = 'voice-grid';
  const people = voicePeople();
  if (people.length === 0) {
    const empty = element('div', 'voice-empty');
    empty.append(iconHolder('div', 'voice-empty-art', icons.voice), element('b', '', 'Kanal sessiz'),
      element('span', '', 'İlk katılan sen ol.'));
    grid.append(empty);
    return grid;
  }
  const own = state.room.localParticipant;
  fill(grid, people.map((person) => voiceCard(person, person === own)));
  return grid;
}

function voiceActionLabel(status, connected, connecting, error) {
  if (connecting) return `${voiceStatusText(status)}…`;
  if (connected) return 'Aramadan ayrıl';
  if (error) return 'Yeniden dene';
  return 'Sese katıl';
}

// Attributes in the order the stage has always had them.
function stageButton(id, className, title, disabled) {
  const button = element('button');
  button.id = id;
  button.type = 'button';
  if (className) button.className = className;
  if (title) button.title = title;
  if (disabled) button.disabled = true;
  return button;
}

function voiceStage(channel, status, error) {
  const connected = status === 'connected';
  const connecting = status === 'connecting' || status === 'reconnecting';
  const detail = connected ? 'Şifreli ses bağlantısı etkin'
    : connecting ? state.voicePhase || 'Kovanta ses ağı hazırlanıyor…'
      : 'Kanala katıl ve konuşmaya başla';
  const pill = connected ? ' online' : status === 'error' ? ' failed' : '';

  const heading = element('div', 'voice-heading');
  const title = element('div', 'voice-title');
  title.append(element('h2', '', parsedText(channel.name)), element('span', '', parsedText(detail)));
  heading.append(iconHolder('div', 'voice-title-icon', icons.voice), title,
    element('span', `connection${pill}`, parsedText(voiceStatusText(status))));

  const controls = element('div', 'voice-controls');
  const mic = stageButton('voice-mic', `round${state.muted ? ' off' : ''}`, 'Mikrofon', !connected);
  mic.append(iconNode(icons.mic));
  const deafen = stageButton('voice-deafen', `round${state.deafened ? ' off' : ''}`, 'Sesi kapat', !connected);
  deafen.append(iconNode(icons.headphones));
  const action = stageButton('voice-action', `voice-action${connected ? ' leave' : ''}`, '', connecting);
  action.textContent = parsedText(voiceActionLabel(status, connected, connecting, error));
  drawnAction.set(action, { channel, leave: connected });
  controls.append(mic, deafen, action);

  const stage = element('section', 'voice-stage');
  stage.append(heading);
  if (error) {
    const notice = element('div', 'voice-error');
    notice.append(element('b', '', 'Ses bağlantısı kurulamadı'), element('span', '', parsedText(error)));
    stage.append(notice);
  }
  stage.append(voiceGrid(), controls);
  return stage;
}

function renderVoice(channel, status = state.voiceStatus, error = state.voiceError) {
  stopMessagePolling();
  state.channel = channel;
  state.voiceChannel = channel;
  state.voiceStatus = status;
  state.voiceError = error;
  setHeading(channel.name, icons.voice);
  const stage = voiceStage(channel, status, error);
  drawnStage = {
    stage, phaseLine: stage.querySelector('.voice-title span'), channel, status, error,
    room: state.room, muted: state.muted, deafened: state.deafened,
  };
  $('#content-body').replaceChildren(stage);
  renderVoicePanel();
}

// The phase line of the connecting stage on screen, when a redraw of it would differ from it in
// that line alone; null when the stage has to be drawn anew.
function shownVoicePhaseLine(channel) {
  const drawn = drawnStage;
  if (!drawn || drawn.channel !== channel || drawn.status !== 'connecting' || drawn.error !== '') return null;
  if (state.channel !== channel || state.voiceChannel !== channel || state.voiceStatus !== 'connecting'
    || state.voiceError !== '' || state.messageTimer !== null) return null;
  if (drawn.room !== state.room || drawn.muted !== state.muted || drawn.deafened !== state.deafened) return null;
  const body = $('#content-body');
  if (body.firstChild !== drawn.stage || body.lastChild !== drawn.stage) return null;
  return drawn.phaseLine;
}

function renderVoicePanel() {
  const panel = $('#voice-panel');
  if (!panel) return;
  if (!state.room || !state.voiceChannel) {
    panel.classList.add('hidden');
    panel.replaceChildren();
    return;
  }
  const place = state.server ? state.server.name : 'Kovanta';
  panel.classList.remove('hidden');
  const info = element('div', 'voice-panel-info');
  info.append(element('b', '', 'Ses Bağlandı'),
    element('span', '', parsedText(`${text(state.voiceChannel.name)} / ${text(place)}`)));
  const leave = stageButton('panel-leave', '', 'Bağlantıyı kes', false);
  leave.textContent = '×';
  panel.replaceChildren(info, leave);
}

function onVoiceStageClick(event) {
  const button = event.target.closest('#voice-action, #voice-mic, #voice-deafen');
  if (!button) return;
  if (button.id === 'voice-mic') {
    toggleMic();
  } else if (button.id === 'voice-deafen') {
    toggleDeafen();
  } else if (drawnAction.has(button)) {
    const drawn = drawnAction.get(button);
    if (drawn.leave) leaveVoice();
    else joinVoice(drawn.channel);
  }
}

function onVoicePanelClick(event) {
  if (event.target.closest('#panel-leave')) leaveVoice();
}

function wireVoiceStage() {
  $('#content-body').addEventListener('click', onVoiceStageClick);
  const panel = $('#voice-panel');
  if (panel) panel.addEventListener('click', onVoicePanelClick);
}
