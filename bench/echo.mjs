// A plain loopback HTTP echo: answers each request with its own body. The benchmarks'
// reference for moving the same bytes through a socket without the application.
// Prints its port on stdout when ready.
import { createServer } from 'node:http';

const server = createServer((req, res) => {
  const parts = [];
  req.on('data', (d) => parts.push(d));
  req.on('end', () => {
    const body = Buffer.concat(parts);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    res.end(body);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
