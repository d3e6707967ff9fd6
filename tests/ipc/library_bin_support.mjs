// Helpers for the recycle-bin IPC tests: a server over a temporary home that can be
// stopped and started again on the same folders, with extra environment per start.
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeLibrary, launch } from './harness.mjs';

export async function makeHome() {
  return mkdtemp(join(tmpdir(), 'kestrine-bin-'));
}

export async function removeHome(dir) {
  await rm(dir, { recursive: true, force: true });
}

// Starts the binary on `dir`; `env` adds to the environment.
export function start(dir, env = {}) {
  return launch(dir, env);
}

// Calls a library command; `raw` bodies go as octet streams. `json` is the reply's text
// parsed whatever its type.
export async function lib(k, command, body = {}) {
  const { status, text } = await invokeLibrary(k, command, body);
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status, text, json };
}

// A successful call's JSON, or a thrown error with the reply.
export async function ok(k, command, body = {}) {
  const r = await lib(k, command, body);
  if (r.status !== 200) throw new Error(`${command} answered ${r.status}: ${r.text}`);
  return r.json;
}

export const KINDS = [
  { id: 'test.sound', label: 'Sound' },
  { id: 'test.none', label: 'Strict', relocation: 'none' },
];

export async function registerKinds(k) {
  await ok(k, 'register_kinds', { kinds: KINDS });
}

export async function stage(k, text) {
  return ok(k, 'stage_bytes', new TextEncoder().encode(text));
}

export function staged(id, path = 'record.json', role = 'record') {
  return { path, role, source: { staged: id } };
}

// Imports an asset and moves it to the bin; answers the entry with its undo token.
export async function importAsset(k, name, text = `content of ${name}`, kind = 'test.sound') {
  const s = await stage(k, text);
  const out = await ok(k, 'import', {
    request: {
      kind,
      name,
      members: [staged(s.id, 'sound.wav', 'audio')],
      provenance: { method: 'imported', appId: 'test', appVersion: '1' },
    },
  });
  return out.asset;
}

export async function binnedAsset(k, name, text, kind) {
  const asset = await importAsset(k, name, text, kind);
  return ok(k, 'delete_asset', { id: asset.id });
}

export async function appItem(k, recordId, text = `record ${recordId}`, extra = {}) {
  const s = await stage(k, text);
  return ok(k, 'recycle_put_app_item', {
    request: {
      kind: 'test.sound',
      name: `Item ${recordId}`,
      origin: { appStore: 'po32-library', recordId },
      members: [staged(s.id)],
      metadata: { type: 'kit' },
      ...extra,
    },
  });
}

// The library folder under the temporary home.
export async function libraryRoot(dir) {
  const data = join(dir, 'data');
  for (const app of await readdir(data)) {
    const root = join(data, app, 'library');
    try {
      await readFile(join(root, 'library.json'));
      return root;
    } catch {
      // not this one
    }
  }
  throw new Error('no library folder found');
}

export async function readJson(path) {
  return JSON.parse(await readFile(path, 'utf8'));
}

export async function writeJson(path, value) {
  await writeFile(path, JSON.stringify(value, null, 2));
}

export async function files(path) {
  try {
    return (await readdir(path)).sort();
  } catch {
    return [];
  }
}
