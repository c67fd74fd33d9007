// Whether a coding agent runs in a terminal tab, and which one. Presence leans to "present" (a
// wrongly shown menu entry costs one click, a wrongly hidden one makes the feature vanish); the
// brand leans to "don't know" (a wrong logo is worse than the plain terminal glyph). Pure.
//   input: {push: live agent-state record or null, tab: {cmd, title, agent}}

export const SHELL_CMDS = Object.freeze(['zsh', '-zsh', 'bash', '-bash', 'sh', '-sh', 'fish', '-fish', 'login', 'tcsh', '-tcsh']);
export const AGENT_BRANDS = Object.freeze(['claude', 'codex', 'gemini']);

const str = (v) => (typeof v === 'string' ? v : '');

export function isShellCmd(cmd) {
  return typeof cmd === 'string' && SHELL_CMDS.includes(cmd.trim());
}

export function resolveAgentPresence(input) {
  const push = input && input.push;
  if (push) return { on: push.state !== 'gone' };
  const tab = (input && input.tab) || {};
  return { on: !isShellCmd(tab.cmd) };
}

const brandOf = (v) => {
  const k = String(v ?? '').trim().toLowerCase();
  return AGENT_BRANDS.includes(k) ? k : null;
};

// A recent agent release shows its version as the running command ("2.1.219"), never a date.
const VERSION_RE = /^\d+\.\d+\.\d+$/;

export function resolveAgentBrand(input) {
  const push = input && input.push;
  const tab = (input && input.tab) || {};
  const fromPush = push ? brandOf(str(push.agent)) : null;
  if (fromPush) return fromPush;
  const flag = typeof tab.agent === 'string' ? brandOf(tab.agent) : null;
  if (flag) return flag;
  const cmd = brandOf(str(tab.cmd));
  if (cmd) return cmd;
  const title = str(tab.title);
  if (title.startsWith('\u2733')) return 'claude';
  if (/[\u2726\u25C7\u270B]/.test(title)) return 'gemini';
  if (VERSION_RE.test(str(tab.cmd).trim())) return 'claude';
  return null;
}
