// A plain loopback HTTP echo: answers each request with its own body. The benchmarks'
// reference for moving the same bytes through a socket without the application.
// A request with `Echo-Reply-Bytes: n` is answered with n bytes instead (a reply of
// another size than the upload), and a GET with an empty page, so a browser tab can post
// to it from its own origin. Prints its port on stdout when ready.
import { createServer } from 'node:http';

const server = createServer((req, res) => {
  if (req.method === 'GET') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>echo</title>');
    return;
  }
  const parts = [];
  req.on('data', (d) => parts.push(d));
  req.on('end', () => {
    const asked = Number(req.headers['echo-reply-bytes']);
    const body = Number.isSafeInteger(asked) && asked >= 0 ? Buffer.alloc(asked) : Buffer.concat(parts);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    res.end(body);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
