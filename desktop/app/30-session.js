
// ---- sign-in, session restore, profile -----------------------------------------------------

const NO_SESSION = 'Kayıtlı oturum yok';
const SESSION_REFUSED = 'Oturum geçersiz';
const DEVICE_NAME = 'Kovanta Linux';

async function restore() {
  showView('loading');
  $('#login-error').textContent = '';
  $('#loading-message').textContent = 'Güvenli oturum denetleniyor…';
  $('#restore-retry').classList.add('hidden');
  try {
    render(await invoke('desktop_restore'));
  } catch (error) {
    const message = errorText(error);
    if (message.includes(NO_SESSION) || message.includes(SESSION_REFUSED)) {
      showView('auth');
      return;
    }
    $('#loading-message').textContent = message;
    $('#restore-retry').classList.remove('hidden');
  }
}

async function signIn(event) {
  event.preventDefault();
  const form = event.target;
  const button = form.querySelector('button[type="submit"]');
  const label = button.querySelector('span');
  const input = { email: form.elements.email.value, password: form.elements.password.value, deviceName: DEVICE_NAME };
  button.disabled = true;
  button.classList.add('busy');
  label.textContent = 'Giriş yapılıyor…';
  $('#login-error').textContent = '';
  try {
    const reply = await invoke('desktop_login', { input });
    render(reply.bootstrap);
  } catch (error) {
    $('#login-error').textContent = errorText(error);
  } finally {
    button.disabled = false;
    button.classList.remove('busy');
    label.textContent = 'Giriş yap';
  }
}

// What render needs of a Bootstrap. Anything else is refused before it is stored, so that
// state.data is never a record the page could not draw.
function usableBootstrap(reply) {
  return isRecord(reply) && isRecord(reply.user) &&
    (reply.servers === undefined || reply.servers === null || Array.isArray(reply.servers));
}

function checkedBootstrap(reply) {
  if (!usableBootstrap(reply)) throw new Error(UNUSABLE_REPLY);
  return reply;
}

function render(bootstrap) {
  state.data = checkedBootstrap(bootstrap);
  const user = bootstrap.user;
  $('#my-name').textContent = text(user.username);
  $('#my-avatar').textContent = initials(user.username);
  $('#my-status').textContent = statusLabel(user.status);
  fill($('#server-list'), listOf(bootstrap.servers).map(serverButton));
  renderHome();
  showView('app');
}

function openSettings() {
  const user = (state.data && state.data.user) || {};
  openModal({
    title: 'Kullanıcı ayarları',
    copy: 'Profilin web ve masaüstünde aynı hesapla güncellenir.',
    submitLabel: 'Profili kaydet',
    fields: [
      { name: 'username', label: 'KULLANICI ADI', value: user.username, maxLength: 32 },
      {
        name: 'status', label: 'DURUM', type: 'select', value: user.status,
        options: [['ONLINE', 'Çevrimiçi'], ['IDLE', 'Boşta'], ['DND', 'Rahatsız etmeyin'], ['OFFLINE', 'Görünmez']],
      },
      { name: 'locale', label: 'DİL', type: 'select', value: user.locale, options: [['tr', 'Türkçe'], ['en', 'English']] },
    ],
    onSubmit: async (values, opening) => {
      const reply = await api('PATCH', '/api/desktop/profile',
        { username: values.username, status: values.status, locale: values.locale });
      render(reply);
      closeModal(opening);
      toast('Profilin güncellendi.');
    },
  });
  const actions = $('#modal .modal-actions');
  actions.querySelectorAll('.logout-button').forEach((button) => button.remove());
  const logout = element('button', 'logout-button', 'Çıkış yap');
  logout.type = 'button';
  logout.addEventListener('click', signOut);
  actions.prepend(logout);
}

async function signOut() {
  const opening = state.modalOpening;
  $('#modal-error').textContent = '';
  try {
    await leaveVoice(false);
  } catch (error) {
    // the room is gone either way
  }
  try {
    await invoke('desktop_logout');
  } catch (error) {
    // Still signed in: the dialog stays open and says why (a keyring that could not remove the
    // stored session), so the user can retry.
    if (opening === state.modalOpening) $('#modal-error').textContent = errorText(error);
    return;
  }
  closeModal();
  stopMessagePolling();
  $('#password').value = '';
  showView('auth');
}
