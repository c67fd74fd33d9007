// The fake daemon's issue store, with `"issues": true` in the script: `orch.issueList`,
// `orch.issueCreate`, `orch.issueUpdate`, `orch.issueDelete`, `orch.issueAttach`,
// `orch.issueDetach` and `orch.issueStart` keep own issues in the `run` process for its life.
// `"issues": {"seed": [...issues], "sources": [...]}` starts with those. Every answer carries the
// changed issue with a new `updatedAt`.
'use strict';

let store = null;
let sources = [];
let seq = 0;
let clock = Date.now();

function init(plan) {
  if (store) return;
  store = new Map();
  const seed = plan && typeof plan === 'object' && Array.isArray(plan.seed) ? plan.seed : [];
  for (const issue of seed) {
    store.set(String(issue.id), { attachments: [], labels: [], ...issue });
    seq = Math.max(seq, Number(issue.number) || 0);
  }
  sources = plan && typeof plan === 'object' && Array.isArray(plan.sources) ? plan.sources : [];
}

const fail = (code, error) => ({ ok: false, code, error });
const ok = (result) => ({ ok: true, result });
const tick = () => { clock = Math.max(clock + 1, Date.now()); return clock; };
const FIELDS = ['title', 'body', 'status', 'priority', 'cwd', 'labels'];

function issueReply(cmd, args, plan) {
  if (typeof cmd !== 'string' || !cmd.startsWith('orch.issue')) return undefined;
  init(plan);
  const a = args && typeof args === 'object' ? args : {};
  const get = () => store.get(String(a.id));
  switch (cmd) {
    case 'orch.issueList':
      return ok({ issues: [...store.values()], sources });
    case 'orch.issueCreate': {
      seq += 1;
      const issue = {
        id: 'iss-' + seq, key: 'H-' + seq, number: seq, title: '', body: '', status: 'todo', priority: 'none',
        labels: [], cwd: '', attachments: [], source: { provider: a.provider || 'halvane' },
      };
      for (const k of FIELDS) if (a[k] !== undefined) issue[k] = a[k];
      issue.updatedAt = tick();
      store.set(issue.id, issue);
      return ok({ issue });
    }
    case 'orch.issueUpdate': {
      const issue = get();
      if (!issue) return fail('NOT_FOUND', 'no issue');
      for (const k of FIELDS) if (a[k] !== undefined) issue[k] = a[k];
      issue.updatedAt = tick();
      return ok({ issue });
    }
    case 'orch.issueDelete':
      return store.delete(String(a.id)) ? ok({}) : fail('NOT_FOUND', 'no issue');
    case 'orch.issueAttach': {
      const issue = get();
      if (!issue) return fail('NOT_FOUND', 'no issue');
      if (typeof a.path !== 'string' || !a.path.startsWith('/')) return fail('BAD_PARAMS', 'absolute path required');
      const name = a.name || a.path.split('/').pop();
      issue.attachments.push({ id: a.attId, path: a.path, name, image: /\.(png|jpe?g|gif|webp|heic|svg)$/i.test(a.path) });
      issue.updatedAt = tick();
      return ok({ issue });
    }
    case 'orch.issueDetach': {
      const issue = get();
      if (!issue) return fail('NOT_FOUND', 'no issue');
      issue.attachments = issue.attachments.filter((x) => x.id !== a.attId);
      issue.updatedAt = tick();
      return ok({ issue });
    }
    case 'orch.issueStart': {
      const issue = get();
      if (!issue) return fail('NOT_FOUND', 'no issue');
      if (!a.cwd) return fail('START_FAILED', 'no workspace');
      const started = a.mode === 'terminal' ? { tid: 't-' + issue.number, cwd: a.cwd } : { taskId: 'task-' + issue.number };
      issue.status = 'in_progress';
      issue.link = { mode: a.mode, agent: a.agent, ...started };
      issue.updatedAt = tick();
      return ok({ started, issue });
    }
    default:
      return fail('UNKNOWN_METHOD', 'unknown method ' + cmd);
  }
}

module.exports = { issueReply };
