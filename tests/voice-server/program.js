'use strict';
// The real program beside bare participants in rooms of the stand-in voice server, for the
// end-to-end suites and the benchmark: voice server over wss with a throw-away certificate that
// the program and the participants' Chromium accept by key hash, the stand-in service handing
// out its credentials, the program signed in with the demo account and the server of the
// voice channel open.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require(path.join(__dirname, '..', 'e2e', 'harness'));
const { startVoiceServer, LOOPBACK_PEER_FLAGS } = require('./launch');
const { makeLoopbackCertificate } = require('./tls');
const { startParticipants } = require('./participants');

const CHANNEL = { id: 'ch-sohbet', name: 'Sohbet Odası', server: 'Kovanta Topluluğu' };

// The web engine's flags of a program that joins this server's rooms (the benchmark's bare
// program takes the same): the fake microphone, the certificate's key hash, loopback media.
const engineFlags = (spki) =>
  `--use-fake-device-for-media-stream --ignore-certificate-errors-spki-list=${spki} ${LOOPBACK_PEER_FLAGS.join(' ')}`;

async function startProgramInVoiceServer({ program } = {}) {
  const secret = crypto.randomBytes(32).toString('hex');
  const setup = {};
  const stop = async () => {
    if (setup.app) await setup.app.stop();
    if (setup.participants) await setup.participants.close();
    if (setup.service) await setup.service.stop();
    if (setup.voice) await setup.voice.stop();
    if (setup.tls) fs.rmSync(setup.tls.dir, { recursive: true, force: true });
    h.clearStoredSession();
  };
  try {
    h.clearStoredSession();
    setup.tls = makeLoopbackCertificate();
    setup.voice = await startVoiceServer({ secret, cert: setup.tls.cert, key: setup.tls.key });
    setup.service = await h.startService({ args: ['--voice-url', setup.voice.url, '--voice-secret', secret] });
    // Tones, not the beep that the program's fake microphone makes too: the program's echo
    // canceller would take its own beep for an echo of the other's.
    setup.participants = await startParticipants({ spki: setup.tls.spki, tones: true });
    setup.app = await h.launch({
      ...(program ? { program } : {}),
      env: { QTWEBENGINE_CHROMIUM_FLAGS: engineFlags(setup.tls.spki) },
    });
    setup.page = await h.mainPage(setup.app);
    await h.signIn(setup.page);
    await h.shownView(setup.page, 'app');
    await h.click(setup.page, `.server[title="${CHANNEL.server}"]`);
  } catch (e) {
    await stop();
    throw e;
  }
  const { page, service, participants } = setup;

  // Voice credentials of the service for one of its users, as the program gets them; each user
  // signs in once.
  const sessions = new Map();
  async function credentials(email, room = CHANNEL.id) {
    if (!sessions.has(email)) {
      const login = await service.call('POST', '/api/desktop/auth/login', { email, password: 'kovanta123' });
      sessions.set(email, login.token);
    }
    const res = await fetch(`${service.origin}/api/livekit?room=${encodeURIComponent(room)}`, {
      headers: { authorization: `Bearer ${sessions.get(email)}` },
    });
    return res.json();
  }

  // A bare participant in the channel's room, signed in as `email`.
  async function joinAs(email) {
    const guest = await participants.open();
    const c = await credentials(email);
    await guest.evaluate((u, t) => window.joinRoom(u, t), c.url, c.token);
    return guest;
  }

  // Clicks the voice channel and waits for the join to end connected: the stage says so and the
  // navigation lists the room's people (an event during the join can draw the stage connected
  // before the microphone is up; the navigation is drawn at the end of the join).
  async function openChannel() {
    await h.clickText(page, '#nav-content button', CHANNEL.name);
    await joined();
  }
  function joined() {
    return page.waitForFunction(() => {
      const pill = document.querySelector('.voice-stage .connection');
      return pill && pill.classList.contains('online') && document.querySelector('.voice-nav-person') !== null;
    }, { timeout: 30000, polling: 'mutation' });
  }

  // A real click on an element that the page may draw anew meanwhile (room events redraw the
  // stage and the panel): the click is tried again on the new element.
  async function click(selector) {
    for (let attempt = 0; ; attempt += 1) {
      try {
        return await h.click(page, selector);
      } catch (e) {
        if (attempt >= 4 || !/detached|not clickable|Node is/i.test(e.message)) throw e;
      }
    }
  }

  // The program's view of the room, as the user sees it.
  function stage() {
    return page.evaluate(() => {
      const texts = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent);
      const pill = document.querySelector('.voice-stage .connection');
      const panel = document.getElementById('voice-panel');
      const mic = document.getElementById('mic');
      return {
        status: pill ? pill.textContent : null,
        people: texts('#voice-grid .voice-person b').sort(),
        nav: texts('.voice-nav-person span:last-child').sort(),
        error: texts('.voice-error span').join(''),
        panel: Boolean(panel) && !panel.classList.contains('hidden'),
        mic: mic ? [...mic.classList].filter((c) => c === 'off' || c === 'talking') : null,
      };
    });
  }

  return { ...setup, CHANNEL, credentials, joinAs, openChannel, joined, click, stage, stop };
}

module.exports = { startProgramInVoiceServer, CHANNEL, engineFlags };
