// ---- voice rooms ---------------------------------------------------------------------------
// One room at a time, audio only. The room and its voice fields live in `state`; the stage and
// the sidebar panel (the next section) are drawn from them.

const VOICE_ROOM_OPTIONS = Object.freeze({
  adaptiveStream: true,
  dynacast: true,
  disconnectOnPageLeave: false,
  stopLocalTrackOnUnpublish: true,
});
const VOICE_CONNECT_OPTIONS = Object.freeze({ autoSubscribe: true });
const VOICE_CAPTURE_OPTIONS = Object.freeze({
  echoCancellation: true,
  noiseSuppression: true,
  autoGainControl: true,
});

// Each step of a join has its own limit; every message holds "zaman aşımı", so all of them reach
// the user through the same friendly text.
const VOICE_LIMITS = Object.freeze({
  token: [15000, 'Ses odası yetkisi alınırken zaman aşımı oluştu.'],
  prepare: [10000, 'Ses sunucusu hazırlığı zaman aşımına uğradı.'],
  connect: [20000, 'Ses sunucusuna bağlantı zaman aşımına uğradı.'],
  audio: [10000, 'Hoparlör başlatılırken zaman aşımı oluştu.'],
  microphone: [15000, 'Mikrofon başlatılırken zaman aşımı oluştu.'],
  // Every disconnect the page starts, after which the room is dropped whatever the library does.
  // The library's own disconnect waits at most a quarter of a second for its socket to close, so
  // a healthy one ends well inside this, also on a loaded machine; a stuck one holds up a leave,
  // a sign-out or a failed join no longer than this.
  disconnect: [5000, 'Ses odasından ayrılırken zaman aşımı oluştu.'],
});

// The voice server is reached over a WebSocket only: any other address fails the join at once,
// before a room is made, instead of at a step's limit or never. The words meet the signalling
// rule of the error texts.
const VOICE_ADDRESS_REFUSED = 'Ses sunucusunun adresi bir websocket adresi değil.';

const VOICE_ENGINE_MISSING = 'Ses motoru yüklenemedi. Uygulamayı yeniden başlat.';
const VOICE_ENGINE_UNSUPPORTED = "Bu Qt WebEngine sürümü WebRTC'yi desteklemiyor.";
const VOICE_AUDIO_ATTRIBUTE = 'data-kovanta-audio';
// The element each remote audio track plays through. The library detaches a track's elements
// itself before it reports the unsubscription, so the track's own detach may give back nothing.
const voiceAudioByTrack = new WeakMap();

// First matching rule wins; words are looked for in the message lower-cased the Turkish way.
const VOICE_ERROR_RULES = Object.freeze([
  [['permission', 'notallowed', 'izin'],
    'Mikrofon izni verilmedi. Masaüstü ayarlarının Gizlilik bölümünde Kovanta ve masaüstü ' +
    'uygulamalarına mikrofon erişimini aç, Ses bölümünde ses girişini kontrol et.'],
  [['notfound', 'requested device not found'],
    'Kullanılabilir mikrofon bulunamadı. Bir mikrofon bağlayıp masaüstü ayarlarının Ses ' +
    'bölümünde ses girişini kontrol et.'],
  [['websocket', 'signal connection'],
    'Kovanta ses sinyal ağına ulaşılamadı. Bağlantını kontrol edip yeniden dene.'],
  [['timeout', 'zaman aşımı'],
    'Ses bağlantısı zaman aşımına uğradı. Ağını kontrol edip yeniden dene.'],
  [['ice', 'peer connection'],
    'Ses medya yolu kurulamadı. Güvenlik duvarı veya kurumsal ağ WebRTC bağlantısını engelliyor olabilir.'],
]);

function voiceLibrary() {
  return globalThis.LivekitClient;
}

function withTimeout(promise, milliseconds, message) {
  let timer;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(message)), milliseconds);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function voiceErrorMessage(error) {
  if (error !== null && error !== undefined && typeof error.message === 'string' && error.message !== '') {
    return error.message;
  }
  let said = '';
  try {
    said = error === null || error === undefined ? '' : String(error);
  } catch (ignored) {
    // An object without a way to become text says nothing.
  }
  return said === '' ? 'Bilinmeyen hata' : said;
}

function friendlyVoiceError(error) {
  const message = voiceErrorMessage(error);
  const lowered = message.toLocaleLowerCase('tr-TR');
  for (const [words, friendly] of VOICE_ERROR_RULES) {
    if (words.some((word) => lowered.includes(word))) return friendly;
  }
  return message;
}

// Subscribes by the library's own event name; a name the library lacks subscribes nothing.
function roomEvent(room, name, handler) {
  const events = voiceLibrary() && voiceLibrary().RoomEvent;
  if (!events || !Object.prototype.hasOwnProperty.call(events, name)) return;
  room.on(events[name], handler);
}

function voiceAudioElements() {
  return document.querySelectorAll(`[${VOICE_AUDIO_ATTRIBUTE}]`);
}

function removeVoiceAudio() {
  voiceAudioElements().forEach((audio) => audio.remove());
}

function isAudioTrack(track) {
  const library = voiceLibrary();
  const kind = library && library.Track && library.Track.Kind ? library.Track.Kind.Audio : 'audio';
  return Boolean(track) && track.kind === kind;
}

// The join's redraw on changes inside the room: only while its stage is on screen.
function refreshVoiceRoom(room) {
  if (state.room !== room || !state.voiceChannel || !isShown(state.voiceChannel)) return;
  const status = room.state === 'connected' ? 'connected' : state.voiceStatus;
  renderVoice(state.voiceChannel, status, state.voiceError);
}

function isVoiceServerAddress(url) {
  if (typeof url !== 'string') return false;
  try {
    const { protocol } = new URL(url);
    return protocol === 'ws:' || protocol === 'wss:';
  } catch (ignored) {
    return false;
  }
}

function disconnectText(reason) {
  const shown = reason !== undefined && reason !== null && reason !== 0 && reason !== '';
  return `Ses sunucusu bağlantıyı kapattı${shown ? ` (${reason})` : ''}.`;
}

function watchRoom(room) {
  const current = () => state.room === room;
  const refresh = () => refreshVoiceRoom(room);
  for (const name of ['ParticipantConnected', 'ParticipantDisconnected', 'TrackMuted', 'TrackUnmuted',
    'ActiveSpeakersChanged']) {
    roomEvent(room, name, refresh);
  }
  roomEvent(room, 'TrackSubscribed', (track) => {
    if (!current()) return;
    if (isAudioTrack(track)) {
      const audio = track.attach();
      audio.setAttribute(VOICE_AUDIO_ATTRIBUTE, 'true');
      audio.muted = state.deafened;
      document.body.appendChild(audio);
      voiceAudioByTrack.set(track, audio);
    }
    refresh();
  });
  roomEvent(room, 'TrackUnsubscribed', (track) => {
    const detached = track && typeof track.detach === 'function' ? track.detach() : [];
    for (const audio of detached || []) audio.remove();
    const attached = track && typeof track === 'object' ? voiceAudioByTrack.get(track) : undefined;
    if (attached) attached.remove();
  });
  roomEvent(room, 'Reconnecting', () => {
    if (!current()) return;
    state.voicePhase = 'Bağlantı yeniden kuruluyor…';
    renderVoice(state.voiceChannel, 'reconnecting', '');
  });
  roomEvent(room, 'Reconnected', () => {
    if (current()) renderVoice(state.voiceChannel, 'connected', '');
  });
  roomEvent(room, 'MediaDevicesError', (error) => {
    if (current()) renderVoice(state.voiceChannel, 'error', friendlyVoiceError(error));
  });
  roomEvent(room, 'Disconnected', (reason) => {
    if (!current()) return;
    removeVoiceAudio();
    state.room = null;
    setMicButton('talking', false);
    renderVoicePanel();
    if (!state.intentionalDisconnect) renderVoice(state.voiceChannel, 'error', disconnectText(reason));
  });
}

function setMicButton(name, on) {
  const button = $('#mic');
  if (button) button.classList.toggle(name, on);
}

// state.voiceAttempt is bumped by every join and every leave. A join whose number is no longer
// the latest has been overtaken: it stops at its next step and leaves the page to whoever
// overtook it.
async function joinVoice(channel) {
  const library = voiceLibrary();
  if (!library) {
    renderVoice(channel, 'error', VOICE_ENGINE_MISSING);
    return;
  }
  if (typeof library.isBrowserSupported === 'function' && !library.isBrowserSupported()) {
    renderVoice(channel, 'error', VOICE_ENGINE_UNSUPPORTED);
    return;
  }
  if (state.voiceJoining) {
    toast('Ses bağlantısı zaten hazırlanıyor.', 'info');
    return;
  }
  state.voiceJoining = true;
  const attempt = ++state.voiceAttempt;
  const overtaken = () => attempt !== state.voiceAttempt;
  let room = null;
  // After each step: a join that is no longer wanted, or whose room the server has closed
  // meanwhile (the disconnect is already on the stage), goes no further.
  const goesOn = () => !overtaken() && (room === null || state.room === room);
  const released = new Promise((resolve) => { state.releaseVoiceJoin = resolve; });
  // A step under its limit, given up as soon as a leave overtakes the join.
  const step = (promise, limit) => withTimeout(Promise.race([promise, released]), ...limit);
  try {
    if (state.room) await leaveRoom(false);
    if (!goesOn()) return;
    try {
      // Each step's request leaves before the stage of that step is drawn, so the drawing runs
      // while the answer is on its way; both happen in one task, the user sees the same.
      const asked = step(invoke('desktop_livekit_token', { channelId: channel.id }), VOICE_LIMITS.token);
      state.voicePhase = 'Oda yetkisi alınıyor…';
      renderVoice(channel, 'connecting', '');
      const credentials = await asked;
      if (!goesOn()) return;
      const { url, token } = credentials;
      if (!isVoiceServerAddress(url)) throw new Error(VOICE_ADDRESS_REFUSED);

      state.voicePhase = 'Güvenli ses bağlantısı kuruluyor…';
      // The stage of the first step still on screen only needs its phase line; any other is
      // drawn anew before the room exists, as the first step drew it.
      const phaseAlone = voicePhaseAloneChanges(channel);
      if (!phaseAlone) renderVoice(channel, 'connecting', '');
      room = new library.Room(VOICE_ROOM_OPTIONS);
      state.room = room;
      state.intentionalDisconnect = false;
      watchRoom(room);
      const preparing = typeof room.prepareConnection === 'function'
        ? step(room.prepareConnection(url, token), VOICE_LIMITS.prepare) : null;
      if (phaseAlone) showVoicePhase(channel);
      if (preparing) {
        await preparing;
        if (!goesOn()) return;
      }
      await step(room.connect(url, token, VOICE_CONNECT_OPTIONS), VOICE_LIMITS.connect);
      if (!goesOn()) return;

      const audioStarted = step(room.startAudio(), VOICE_LIMITS.audio);
      state.voicePhase = 'Mikrofon hazırlanıyor…';
      renderVoice(channel, 'connecting', '');
      await audioStarted;
      if (!goesOn()) return;
      await step(room.localParticipant.setMicrophoneEnabled(true, VOICE_CAPTURE_OPTIONS),
        VOICE_LIMITS.microphone);
      if (!goesOn()) return;

      state.muted = false;
      setMicButton('off', false);
      state.voicePhase = '';
      renderVoice(channel, 'connected', '');
      renderChannelNav();
      toast(`${channel.name} kanalına bağlandın.`, 'info');
    } catch (error) {
      if (!overtaken()) await failVoiceJoin(channel, error, overtaken);
    }
  } finally {
    if (!overtaken()) state.voiceJoining = false;
    // Whoever overtook the join owns the page now; the room this join made only has to go, and
    // the join ends without waiting for it.
    else if (room) disconnectQuietly(room);
  }
}

async function disconnectQuietly(room) {
  try {
    await withTimeout(room.disconnect(), ...VOICE_LIMITS.disconnect);
  } catch (ignored) {
    // The room is dropped either way, also when its disconnect never ends.
  }
}

async function failVoiceJoin(channel, error, overtaken) {
  const friendly = friendlyVoiceError(error);
  if (state.room) {
    state.intentionalDisconnect = true;
    await disconnectQuietly(state.room);
    // A leave while the room went has drawn the page already.
    if (overtaken()) return;
  }
  state.room = null;
  setMicButton('talking', false);
  state.voicePhase = '';
  renderVoice(channel, 'error', friendly);
  toast(`Ses bağlantısı: ${friendly}`, 'error');
}

// A leave also ends a join that is still running: that join stops at its next step.
async function leaveVoice(notify = true) {
  state.voiceAttempt += 1;
  state.voiceJoining = false;
  state.releaseVoiceJoin();
  await leaveRoom(notify);
}

async function leaveRoom(notify) {
  const channel = state.voiceChannel;
  state.intentionalDisconnect = true;
  state.voicePhase = '';
  if (state.room) await disconnectQuietly(state.room);
  state.room = null;
  setMicButton('talking', false);
  removeVoiceAudio();
  renderVoicePanel();
  renderChannelNav();
  if (isShown(channel)) renderVoice(channel, 'ready', '');
  if (notify) toast('Ses kanalından ayrıldın.', 'info');
}

function voiceStageWanted() {
  return !state.channel || state.channel.type !== 'TEXT';
}

// While a join runs, the microphone and deafen choices wait for it: the join opens the
// microphone itself, and the stage shows the round buttons disabled until then.
function voiceToggleRefused() {
  if (state.voiceJoining) {
    toast('Ses bağlantısı zaten hazırlanıyor.', 'info');
    return true;
  }
  if (!state.room) {
    toast('Önce bir ses kanalına katıl.', 'info');
    return true;
  }
  return false;
}

async function toggleMic() {
  if (voiceToggleRefused()) return;
  const room = state.room;
  const wantMuted = !state.muted;
  try {
    await room.localParticipant.setMicrophoneEnabled(!wantMuted);
  } catch (error) {
    if (state.room === room) toast(friendlyVoiceError(error), 'error');
    return;
  }
  // The room left or replaced meanwhile: its microphone went with it.
  if (state.room !== room || state.voiceJoining) return;
  state.muted = wantMuted;
  setMicButton('off', wantMuted);
  if (wantMuted) setMicButton('talking', false);
  if (voiceStageWanted()) renderVoice(state.voiceChannel, 'connected', '');
}

function toggleDeafen() {
  if (voiceToggleRefused()) return;
  state.deafened = !state.deafened;
  voiceAudioElements().forEach((audio) => {
    audio.muted = state.deafened;
  });
  const button = $('#deafen');
  if (button) button.classList.toggle('off', state.deafened);
  if (voiceStageWanted()) renderVoice(state.voiceChannel, 'connected', '');
}

// Push-to-talk opens and closes the microphone of a room, never the mute state.
async function onPushToTalk(event) {
  const room = state.room;
  if (!room || state.muted) return;
  const talking = Boolean(event && event.payload);
  try {
    await room.localParticipant.setMicrophoneEnabled(talking);
  } catch (ignored) {
    return;
  }
  // A press that comes back after its room ended, or after a mute, marks nothing.
  if (talking && (state.room !== room || state.muted)) return;
  setMicButton('talking', talking);
}

function listenPushToTalk() {
  if (state.pushToTalkListening) return;
  state.pushToTalkListening = true;
  Promise.resolve()
    .then(() => window.__KOVANTA__.event.listen('ptt-state', onPushToTalk))
    .catch(() => {
      // Without the host's events the microphone buttons still work.
    });
}

function voicePeople() {
  const room = state.room;
  if (!room) return [];
  const people = room.localParticipant ? [room.localParticipant] : [];
  if (room.remoteParticipants) people.push(...room.remoteParticipants.values());
  return people;
}
