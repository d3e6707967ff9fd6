// A stand-in for the native side in unit tests: answers IPC requests the way the loopback
// transport does (JSON or raw bytes, 400 with the error value) and records each call.
import { vi } from 'vitest';
import { overrideTransport } from '@kestrine/native';

export interface NativeCall {
  command: string;
  args: unknown;
  headers: Record<string, string>;
  body: Uint8Array | null;
}

export type NativeAnswer =
  | { json: unknown }
  | { bytes: Uint8Array | ArrayBuffer }
  | { error: unknown };

export function installFakeNative(answer: (call: NativeCall) => NativeAnswer | Promise<NativeAnswer>) {
  const calls: NativeCall[] = [];
  overrideTransport({ kind: 'loopback', invokeKey: 'k'.repeat(20), ipcBase: '/ipc/', eventsUrl: '/events', platform: 'linux' });
  (globalThis as { __KESTRINE__?: unknown }).__KESTRINE__ = { transport: 'loopback', invokeKey: 'k'.repeat(20) };
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.slice('/ipc/'.length));
    const headers = init.headers as Record<string, string>;
    const raw = headers['Content-Type'] === 'application/octet-stream';
    // Bodies arrive as text, bytes or a Blob, as the transport chose to send them.
    const sentBody = new Response(init.body as BodyInit);
    const body = raw ? new Uint8Array(await sentBody.arrayBuffer()) : null;
    const call: NativeCall = { command, args: raw ? null : JSON.parse(await sentBody.text()), headers, body };
    calls.push(call);
    const a = await answer(call);
    if ('error' in a) return new Response(JSON.stringify(a.error), { status: 400, headers: { 'Content-Type': 'application/json' } });
    if ('bytes' in a) return new Response(a.bytes as BodyInit, { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
    return new Response(a.json === null ? '' : JSON.stringify(a.json), { status: 200, headers: { 'Content-Type': 'application/json' } });
  });
  return {
    calls,
    uninstall() {
      vi.unstubAllGlobals();
      overrideTransport(undefined);
      delete (globalThis as { __KESTRINE__?: unknown }).__KESTRINE__;
    },
  };
}

export function floatBytes(values: number[]): Uint8Array {
  return new Uint8Array(new Float32Array(values).buffer);
}
