// A small https server on 127.0.0.1 for the update component's transport rules: it answers
// each path of the route table given as JSON (status, headers, body; "{{self}}" in a header or
// a body stands for its own origin) and prints its port once it listens. Ends when its standard
// input closes.
//   node https_peer.mjs CERT KEY ROUTES_JSON
import fs from 'node:fs';
import https from 'node:https';

const [cert, key, routes] = process.argv.slice(2);
const table = JSON.parse(routes);
const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
  const self = `https://127.0.0.1:${server.address().port}`;
  const fill = (text) => String(text).replaceAll('{{self}}', self);
  const route = table[req.url.split('?')[0]] ?? { status: 404, body: 'no route' };
  const headers = Object.fromEntries(Object.entries(route.headers ?? {}).map(([k, v]) => [k, fill(v)]));
  res.writeHead(route.status, headers);
  res.end(fill(route.body ?? ''));
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
