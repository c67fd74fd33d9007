// The settings section for API keys with which other services call this PC's agents: a form that
// creates a key (its secret is shown once and never stored here) and the list of keys with
// two-step revocation.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { userErrorText } from '../core/error-text.js';

const KEYS_PATH = '/api/daemon/api-keys';
const NAME_MAX = 60;

function field(label, input, hint) {
  const row = el('label', 'xk-field');
  row.append(el('span', 'xk-label', label), input);
  if (hint) row.append(el('span', 'xk-hint', hint));
  return row;
}

export function folderList(text) {
  return String(text ?? '').split(',').map((s) => s.trim()).filter(Boolean);
}

function keyLine(k) {
  const folders = Array.isArray(k.allowedPaths) && k.allowedPaths.length ? k.allowedPaths.join(', ') : t('홈 폴더 전체');
  let line = `${k.prefix ?? ''}… · ${folders}`;
  if (k.allowBypass) line += ' · ' + t('승인 없이 실행 허용');
  return line;
}

// The service's own address, built into the native side as its default backend: the documentation
// lives there whatever server this computer is configured for.
export const DEFAULT_BACKEND_URL = 'https://halvane-back.example.com';
export const API_DOCS_URL = DEFAULT_BACKEND_URL + '/api/v1/docs';

async function openDocs() {
  try {
    await api.openExternal(API_DOCS_URL);
  } catch (_) { /* no browser: nothing to show */ }
}

export function renderExternalKeys(host) {
  const box = el('section', 'xk');
  box.append(el('h3', 'xk-title', t('외부 연동')));
  const note = el('p', 'xk-note', t('다른 서비스가 API 키로 이 PC 의 에이전트를 부릅니다. 키를 가진 쪽은 이 PC 에서 명령을 실행할 수 있으니 서버 측에만 보관하세요.') + ' ');
  const docs = el('a', 'xk-docs', t('연동 문서'));
  docs.href = '#';
  docs.addEventListener('click', (e) => { e.preventDefault(); openDocs(); });
  note.append(docs);
  box.append(note);

  const name = el('input', 'xk-name');
  name.maxLength = NAME_MAX;
  name.placeholder = t('예: 내 쇼핑몰');
  const folders = el('input', 'xk-folders');
  folders.placeholder = '~/projects/my-app';
  const bypass = el('input', 'xk-bypass');
  bypass.type = 'checkbox';
  const create = el('button', 'xk-create', t('키 만들기'));
  create.type = 'button';
  const secret = el('div', 'xk-secret');
  secret.hidden = true;
  const bypassRow = field(t('승인 없이 실행 허용'), bypass,
    t('위험: 끄면 파일 수정·명령 실행마다 호출한 서비스나 Halvane 에서 승인해야 합니다'));
  box.append(field(t('키 이름'), name), field(t('허용 폴더'), folders, t('쉼표로 구분, 비우면 홈 폴더 전체')),
    bypassRow, create, secret);

  box.append(el('h4', 'xk-list-title', t('만든 키')));
  const list = el('div', 'xk-list');
  box.append(list);

  function showSecret(value) {
    secret.replaceChildren();
    if (!value) { secret.hidden = true; return; }
    const code = el('code', 'xk-secret-value', value);
    const copy = el('button', 'xk-copy', t('복사'));
    copy.type = 'button';
    copy.addEventListener('click', () => { navigator.clipboard?.writeText(value).catch(() => {}); });
    secret.append(el('div', 'xk-secret-note', t('지금만 볼 수 있어요. 복사해 두세요.')), code, copy);
    secret.hidden = false;
  }

  function row(k) {
    const r = el('div', 'xk-row');
    r.append(el('div', 'xk-row-name', String(k.name ?? '')), el('div', 'xk-row-line', keyLine(k)));
    const revoke = el('button', 'xk-revoke', t('폐기'));
    revoke.type = 'button';
    let armed = false;
    revoke.addEventListener('click', async () => {
      if (!armed) {
        armed = true;
        revoke.textContent = t('정말 폐기');
        return;
      }
      revoke.disabled = true;
      try {
        await api.backApiAsync('DELETE', `${KEYS_PATH}/${encodeURIComponent(k.id)}`);
        await load();
      } catch (e) {
        list.replaceChildren(el('div', 'xk-error', userErrorText(e, { where: 'external keys' })));
      }
    });
    r.append(revoke);
    return r;
  }

  async function load() {
    list.replaceChildren(el('div', 'xk-muted', t('불러오는 중…')));
    try {
      const r = await api.backApiAsync('GET', KEYS_PATH);
      const keys = Array.isArray(r?.keys) ? r.keys : [];
      list.replaceChildren(...(keys.length ? keys.map(row) : [el('div', 'xk-muted', t('아직 만든 키가 없어요.'))]));
    } catch (e) {
      list.replaceChildren(el('div', 'xk-error', userErrorText(e, { where: 'external keys' })));
    }
  }

  create.addEventListener('click', async () => {
    const keyName = name.value.trim();
    if (!keyName) { name.focus(); return; }
    create.disabled = true;
    try {
      const r = await api.backApiAsync('POST', KEYS_PATH, {
        name: keyName, allowedPaths: folderList(folders.value), allowBypass: !!bypass.checked,
      });
      showSecret(typeof r?.secret === 'string' ? r.secret : '');
      name.value = '';
      folders.value = '';
      bypass.checked = false;
      await load();
    } catch (e) {
      list.replaceChildren(el('div', 'xk-error', userErrorText(e, { where: 'external keys' })));
    } finally {
      create.disabled = false;
    }
  });

  host.append(box);
  load();
  return box;
}
