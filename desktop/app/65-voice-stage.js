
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

function voiceDetail(status) {
  if (status === 'connected') return 'Şifreli ses bağlantısı etkin';
  if (status === 'connecting' || status === 'reconnecting') return state.voicePhase || 'Kovanta ses ağı hazırlanıyor…';
  return 'Kanala katıl ve konuşmaya başla';
}

function voiceHeading(channel, status, detail) {
  const pill = status === 'connected' ? ' online' : status === 'error' ? ' failed' : '';
  const heading = element('div', 'voice-heading');
  const title = element('div', 'voice-title');
  title.append(element('h2', '', parsedText(channel.name)), element('span', '', parsedText(detail)));
  heading.append(iconHolder('div', 'voice-title-icon', icons.voice), title,
    element('span', `connection${pill}`, parsedText(voiceStatusText(status))));
  return heading;
}

function voiceNotice(error) {
  const notice = element('div', 'voice-error');
  notice.append(element('b', '', 'Ses bağlantısı kurulamadı'), element('span', '', parsedText(error)));
  return notice;
}

function voiceControls(status, error) {
  const connected = status === 'connected';
  const connecting = status === 'connecting' || status === 'reconnecting';
  const controls = element('div', 'voice-controls');
  const mic = stageButton('voice-mic', `round${state.muted ? ' off' : ''}`, 'Mikrofon', !connected);
  mic.append(iconNode(icons.mic));
  const deafen = stageButton('voice-deafen', `round${state.deafened ? ' off' : ''}`, 'Sesi kapat', !connected);
  deafen.append(iconNode(icons.headphones));
  const action = stageButton('voice-action', `voice-action${connected ? ' leave' : ''}`, '', connecting);
  action.textContent = parsedText(voiceActionLabel(status, connected, connecting, error));
  controls.append(mic, deafen, action);
  return controls;
}

function voiceHeadingKey(channel, status, detail) {
  return JSON.stringify([text(channel.name), detail, text(status)]);
}

// What each part of the stage is drawn from: a redraw puts anew only the parts whose key
// changed, so an unchanged part is neither rebuilt nor painted again.
function voiceStageKeys(channel, status, error, detail) {
  const connected = status === 'connected';
  const connecting = status === 'connecting' || status === 'reconnecting';
  const own = state.room ? state.room.localParticipant : null;
  return {
    heading: voiceHeadingKey(channel, status, detail),
    notice: error ? text(error) : null,
    grid: JSON.stringify(voicePeople().map((person) => [voicePersonName(person), person === own,
      Boolean(person.isSpeaking), Boolean(person.isMicrophoneEnabled)])),
    controls: JSON.stringify([state.muted, state.deafened, voiceActionLabel(status, connected, connecting, error),
      connected, connecting]),
  };
}

function drawVoiceStage(channel, status, error) {
  const detail = voiceDetail(status);
  const keys = voiceStageKeys(channel, status, error, detail);
  const body = $('#content-body');
  const drawn = state.drawnStage;
  const kept = drawn !== null && body.firstChild === drawn.stage && body.lastChild === drawn.stage;
  const parts = kept
    ? { stage: drawn.stage, heading: drawn.heading, notice: drawn.notice, grid: drawn.grid, controls: drawn.controls }
    : { stage: element('section', 'voice-stage') };
  const changed = (name) => !kept || drawn.keys[name] !== keys[name];
  if (changed('heading')) parts.heading = voiceHeading(channel, status, detail);
  if (changed('notice')) parts.notice = error ? voiceNotice(error) : null;
  if (changed('grid')) parts.grid = voiceGrid();
  if (changed('controls')) parts.controls = voiceControls(status, error);
  drawnAction.set(parts.controls.lastChild, { channel, leave: status === 'connected' });
  if (kept) {
    for (const name of ['heading', 'notice', 'grid', 'controls']) {
      const before = drawn[name];
      const now = parts[name];
      if (before === now) continue;
      if (before && now) before.replaceWith(now);
      else if (before) before.remove();
      else parts.stage.insertBefore(now, drawn.grid);
    }
  } else {
    parts.stage.append(...[parts.heading, parts.notice, parts.grid, parts.controls].filter(Boolean));
    body.replaceChildren(parts.stage);
  }
  state.drawnStage = {
    ...parts, keys, channel, status, error, room: state.room, muted: state.muted, deafened: state.deafened,
  };
}

function showVoiceHeading(channel) {
  const icon = $('#channel-icon');
  const drawn = state.drawnHeadingIcon;
  if (drawn !== null && icon.firstChild === drawn && icon.lastChild === drawn
    && $('#channel-title').textContent === text(channel.name)) return;
  setHeading(channel.name, icons.voice);
  state.drawnHeadingIcon = icon.firstChild;
}

function renderVoice(channel, status = state.voiceStatus, error = state.voiceError) {
  stopMessagePolling();
  state.channel = channel;
  state.voiceChannel = channel;
  state.voiceStatus = status;
  state.voiceError = error;
  showVoiceHeading(channel);
  drawVoiceStage(channel, status, error);
  renderVoicePanel();
}

// Whether the connecting stage on screen would, drawn again for this channel, differ in its
// phase line alone.
function voicePhaseAloneChanges(channel) {
  const drawn = state.drawnStage;
  if (!drawn || drawn.channel !== channel || drawn.status !== 'connecting' || drawn.error !== '') return false;
  if (state.channel !== channel || state.voiceChannel !== channel || state.voiceStatus !== 'connecting'
    || state.voiceError !== '' || state.messageTimer !== null) return false;
  if (drawn.room !== state.room || drawn.muted !== state.muted || drawn.deafened !== state.deafened) return false;
  const body = $('#content-body');
  return body.firstChild === drawn.stage && body.lastChild === drawn.stage;
}

// The join's phase put in the phase line of the stage on screen (see voicePhaseAloneChanges).
function showVoicePhase(channel) {
  const detail = voiceDetail('connecting');
  state.drawnStage.heading.querySelector('.voice-title span').textContent = parsedText(detail);
  state.drawnStage.keys.heading = voiceHeadingKey(channel, 'connecting', detail);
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
