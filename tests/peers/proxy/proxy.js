#!/usr/bin/env node
'use strict';
// HTTP forward proxy for tests that demands proxy authentication.
//
//   node proxy.js --port N --auth basic|digest|ntlm|none [--user u:pw]
//
// Listens on 127.0.0.1 and forwards only to 127.0.0.1 (403 otherwise), both
// absolute-URI requests and CONNECT tunnels. Without valid credentials it
// answers 407 with a Basic or Digest (MD5, qop=auth) challenge. "ntlm" only
// records what the client sends and always answers 407 with "NTLM". Every
// request's Proxy-Authorization is printed as "AUTH <method> <value>" before
// it is answered, and "ready" once it listens.

const http = require('http');
const net = require('net');
const crypto = require('crypto');
const { parseOptions, userAndPassword } = require('../args');

const HOST = '127.0.0.1';
const REALM = 'kelvara-test';

function parseArgs(argv) {
  const o = parseOptions(argv, { auth: 'basic', user: 'proxyuser', password: 'proxypass' }, {
    '--port': (o, v) => { o.port = Number(v); },
    '--auth': (o, v) => { o.auth = v.toLowerCase(); },
    '--user': (o, v) => { Object.assign(o, userAndPassword(v)); },
  });
  if (!o.port) throw new Error('--port is required');
  if (!['basic', 'digest', 'ntlm', 'none'].includes(o.auth)) throw new Error(`unknown auth ${o.auth}`);
  return o;
}

const md5 = (s) => crypto.createHash('md5').update(s).digest('hex');

// Splits 'Digest a="x", b=y' into { a: 'x', b: 'y' }.
function digestParams(text) {
  const out = {};
  const re = /(\w+)=(?:"([^"]*)"|([^,\s]*))/g;
  let m;
  while ((m = re.exec(text)) !== null) out[m[1].toLowerCase()] = m[2] !== undefined ? m[2] : m[3];
  return out;
}

class AuthProxy {
  constructor(o) {
    this.o = o;
    this.nonces = new Set();
  }

  challenge() {
    if (this.o.auth === 'basic') return `Basic realm="${REALM}"`;
    if (this.o.auth === 'ntlm') return 'NTLM';
    const nonce = crypto.randomBytes(16).toString('hex');
    this.nonces.add(nonce);
    return `Digest realm="${REALM}", qop="auth", nonce="${nonce}", opaque="${md5(REALM)}", algorithm=MD5`;
  }

  authorized(method, header) {
    const o = this.o;
    if (o.auth === 'none') return true;
    if (!header) return false;
    if (o.auth === 'basic') {
      const m = /^Basic\s+(.+)$/i.exec(header);
      return !!m && Buffer.from(m[1], 'base64').toString('utf8') === `${o.user}:${o.password}`;
    }
    if (o.auth === 'digest') {
      if (!/^Digest\s/i.test(header)) return false;
      const p = digestParams(header.slice(7));
      if (p.username !== o.user || p.realm !== REALM || !this.nonces.has(p.nonce) || !p.uri) return false;
      const ha1 = md5(`${o.user}:${REALM}:${o.password}`);
      const ha2 = md5(`${method}:${p.uri}`);
      const expected = p.qop ? md5(`${ha1}:${p.nonce}:${p.nc}:${p.cnonce}:${p.qop}:${ha2}`) : md5(`${ha1}:${p.nonce}:${ha2}`);
      return expected === p.response;
    }
    return false;  // ntlm: record only
  }

  refuse(res) {
    const body = 'Proxy authentication required.\n';
    res.writeHead(407, 'Proxy Authentication Required', {
      'Proxy-Authenticate': this.challenge(),
      'Content-Type': 'text/plain',
      'Content-Length': Buffer.byteLength(body),
    });
    res.end(body);
  }

  onRequest(req, res) {
    const header = req.headers['proxy-authorization'];
    process.stdout.write(`AUTH ${req.method} ${header || '-'}\n`);
    if (!this.authorized(req.method, header)) return this.refuse(res);
    let target;
    try {
      target = new URL(req.url);
    } catch (e) {
      res.writeHead(400, { 'Content-Length': 0 });
      return res.end();
    }
    if (target.hostname !== HOST) {
      res.writeHead(403, 'Forbidden', { 'Content-Length': 0 });
      return res.end();
    }
    const headers = Object.assign({}, req.headers);
    delete headers['proxy-authorization'];
    delete headers['proxy-connection'];
    const upstream = http.request({
      host: HOST, port: target.port || 80, method: req.method, path: target.pathname + target.search, headers,
    }, (up) => {
      res.writeHead(up.statusCode, up.statusMessage, up.headers);
      up.pipe(res);
    });
    upstream.on('error', (e) => {
      if (!res.headersSent) res.writeHead(502, 'Bad Gateway', { 'Content-Length': 0 });
      res.end();
    });
    req.pipe(upstream);
  }

  onConnect(req, socket, head) {
    const header = req.headers['proxy-authorization'];
    process.stdout.write(`AUTH CONNECT ${header || '-'}\n`);
    if (!this.authorized('CONNECT', header)) {
      socket.end(`HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: ${this.challenge()}\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    const [host, port] = req.url.split(':');
    if (host !== HOST) {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const upstream = net.connect(Number(port), HOST, () => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head && head.length) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n'));
    socket.on('error', () => upstream.destroy());
  }

  start() {
    const server = http.createServer((req, res) => this.onRequest(req, res));
    server.on('connect', (req, socket, head) => this.onConnect(req, socket, head));
    server.listen(this.o.port, HOST, () => process.stdout.write('ready\n'));
  }
}

if (require.main === module) {
  let o;
  try {
    o = parseArgs(process.argv);
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  new AuthProxy(o).start();
  process.on('SIGTERM', () => process.exit(0));
}
