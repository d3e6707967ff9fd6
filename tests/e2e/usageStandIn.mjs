// A loopback stand-in for the usage-report service: records every request and unpacks
// gzipped batches. Node built-ins only.
import { createServer } from 'node:http';
import { gunzipSync } from 'node:zlib';
import { once } from 'node:events';

export async function startUsageStandIn() {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      let body = null;
      try {
        const text = req.url.includes('compression=gzip-js') ? gunzipSync(raw).toString('utf8') : raw.toString('utf8');
        body = text ? JSON.parse(text) : null;
      } catch {
        body = { unreadable: raw.length };
      }
      requests.push({ method: req.method, url: req.url, body });
      res.writeHead(200, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Methods': 'POST, OPTIONS',
        'Access-Control-Allow-Headers': 'Content-Type',
        'Content-Type': 'application/json',
      });
      res.end('{"status":1}');
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  const batches = () => requests.filter((r) => r.method === 'POST').map((r) => r.body);
  return {
    origin,
    requests,
    batches,
    /** Every event of every batch received so far. */
    events: () => batches().flatMap((b) => b?.batch ?? []),
    async waitForEvents(predicate, timeoutMs = 15000) {
      const end = Date.now() + timeoutMs;
      while (Date.now() < end) {
        const found = batches().flatMap((b) => b?.batch ?? []).filter(predicate);
        if (found.length > 0) return found;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`no matching event within ${timeoutMs} ms; got ${JSON.stringify(batches())}`);
    },
    close: () => new Promise((r) => server.close(r)),
  };
}
