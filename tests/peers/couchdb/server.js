#!/usr/bin/env node
'use strict';
// CouchDB 3's rules in front of pouchdb-server.
//
//   node tests/peers/couchdb/server.js --port N --upstream-port M
//
// Starts pouchdb-server (in memory, from the repository's node_modules, in the
// current folder, on 127.0.0.1:M) and serves 127.0.0.1:N, forwarding every
// request to it after refusing what CouchDB 3 refuses and pouchdb-server
// does not (status codes and error bodies as chttpd and couch_db give them):
//
// - GET /_all_dbs and /_dbs_info by a user who is no server administrator
//   (CouchDB 3 lists databases to administrators only): 401 unauthorized,
//   "You are not a server admin.".
// - Writes of design documents (PUT, POST, DELETE, their attachments, and
//   design documents in _bulk_docs) by a user who is no administrator of the
//   database (server admin, or named in its _security "admins"): 403 forbidden
//   (401 unauthorized for an anonymous user), "You are not a db or server
//   admin."; in _bulk_docs that document's entry, the others being written.
// - Partitioned databases (PUT /db?partitioned=true; GET /db then says
//   "props": {"partitioned": true}):
//   - a document id other than "_design/..." and "_local/..." must be
//     "partition:docid": 400 illegal_docid "Doc id must be of form
//     partition:id" (a POST without "_id" too, since the id CouchDB makes has
//     no partition), illegal_partition for an empty partition or one starting
//     with "_", illegal_docid for an empty docid; in _bulk_docs the whole
//     request is refused;
//   - a view of a design document that does not say "options":
//     {"partitioned": false} needs a "partition" parameter: 400
//     query_parse_error "`partition` parameter is mandatory for queries to
//     this view."; one that says so refuses a "partition" parameter.
//
// The user of a request is the one pouchdb-server names for its credentials
// (GET /_session with the request's Authorization header); a database's
// administrators are read from its _security object the same way.  Prints
// "ready" once it listens.

const http = require('http');
const path = require('path');
const { spawn } = require('child_process');
const { parseOptions } = require('../args');

const HOST = '127.0.0.1';

function parseArgs(argv) {
  const o = parseOptions(argv, {}, {
    '--port': (o, v) => { o.port = Number(v); },
    '--upstream-port': (o, v) => { o.upstreamPort = Number(v); },
  });
  if (!o.port || !o.upstreamPort) throw new Error('--port and --upstream-port are required');
  return o;
}

// One request to pouchdb-server; resolves { status, message, headers, body (Buffer) }.
function upstream(o, method, url, headers, body) {
  return new Promise((resolve, reject) => {
    const h = Object.assign({}, headers);
    h.host = `${HOST}:${o.upstreamPort}`;
    delete h['content-length'];
    delete h['transfer-encoding'];
    delete h.expect;  // the whole body is here already
    if (body && body.length) h['content-length'] = body.length;
    const req = http.request({ host: HOST, port: o.upstreamPort, method, path: url, headers: h }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, message: res.statusMessage, headers: res.headers,
                                    body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body && body.length ? body : undefined);
  });
}

function parseJson(buffer) {
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch (e) {
    return undefined;
  }
}

function send(res, status, message, headers, body) {
  const h = Object.assign({}, headers);
  delete h['transfer-encoding'];
  h['content-length'] = body.length;
  res.writeHead(status, message, h);
  res.end(body);
}

function sendJson(res, status, message, value) {
  send(res, status, message, { 'content-type': 'application/json' }, Buffer.from(JSON.stringify(value) + '\n'));
}

function refuse(res, status, error, reason) {
  const messages = { 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden' };
  sendJson(res, status, messages[status], { error, reason });
}

// couch_partition:validate_docid and couch_doc:validate_docid for the part after the colon.
function partitionIdError(id) {
  if (typeof id !== 'string') return ['illegal_docid', 'Doc id must be of form partition:id'];
  if (id.startsWith('_design/') || id.startsWith('_local/')) return null;
  const colon = id.indexOf(':');
  if (colon < 0) return ['illegal_docid', 'Doc id must be of form partition:id'];
  const partition = id.slice(0, colon);
  const rest = id.slice(colon + 1);
  if (partition === '') return ['illegal_partition', 'Partition must not be empty'];
  if (partition.startsWith('_')) return ['illegal_partition', 'Partition must not start with an underscore'];
  if (rest === '') return ['illegal_docid', 'Document id must not be empty'];
  if (rest.startsWith('_')) return ['illegal_docid', 'Only reserved document ids may start with underscore.'];
  return null;
}

class Couch3Rules {
  constructor(o) {
    this.o = o;
    this.partitioned = new Set();
  }

  // The user pouchdb-server makes of the request's credentials: { name, roles }.
  async user(req) {
    const headers = req.headers.authorization ? { authorization: req.headers.authorization } : {};
    const r = await upstream(this.o, 'GET', '/_session', headers);
    const session = parseJson(r.body);
    return session && session.userCtx ? session.userCtx : { name: null, roles: [] };
  }

  async isServerAdmin(req) {
    return (await this.user(req)).roles.includes('_admin');
  }

  // couch_db:is_admin: a server admin, or a name or role of the database's _security "admins".
  async dbAdminRefusal(req, db) {
    const user = await this.user(req);
    if (user.roles.includes('_admin')) return null;
    const headers = req.headers.authorization ? { authorization: req.headers.authorization } : {};
    const r = await upstream(this.o, 'GET', `/${encodeURIComponent(db)}/_security`, headers);
    const security = parseJson(r.body) || {};
    const admins = security.admins || {};
    const names = admins.names || [];
    const roles = admins.roles || [];
    if ((user.name !== null && names.includes(user.name)) || user.roles.some((role) => roles.includes(role)))
      return null;
    return user.name === null ? [401, 'unauthorized'] : [403, 'forbidden'];
  }

  async onRequest(req, res, body) {
    const url = new URL(req.url, `http://${HOST}`);
    const segments = url.pathname.split('/').slice(1).map((s) => decodeURIComponent(s));
    const db = segments[0] || '';
    const method = req.method;

    if ((db === '_all_dbs' || db === '_dbs_info') && !(await this.isServerAdmin(req)))
      return refuse(res, 401, 'unauthorized', 'You are not a server admin.');

    if (db && !db.startsWith('_') && segments.length === 1) {
      if (method === 'PUT' && url.searchParams.get('partitioned') === 'true') {
        url.searchParams.delete('partitioned');
        const r = await upstream(this.o, method, url.pathname + url.search, req.headers, body);
        if (r.status === 201 || r.status === 202) this.partitioned.add(db);
        return send(res, r.status, r.message, r.headers, r.body);
      }
      if (method === 'DELETE') {
        const r = await upstream(this.o, method, req.url, req.headers, body);
        if (r.status === 200 || r.status === 202) this.partitioned.delete(db);
        return send(res, r.status, r.message, r.headers, r.body);
      }
      if (method === 'GET') {
        const r = await upstream(this.o, method, req.url, req.headers, body);
        const info = parseJson(r.body);
        if (r.status !== 200 || !info || typeof info !== 'object') return send(res, r.status, r.message, r.headers, r.body);
        info.props = this.partitioned.has(db) ? { partitioned: true } : {};
        return sendJson(res, 200, r.message, info);
      }
    }

    if (db && !db.startsWith('_')) {
      const handled = await this.documentRules(req, res, url, segments, body);
      if (handled) return;
    }
    const r = await upstream(this.o, method, req.url, req.headers, body);
    send(res, r.status, r.message, r.headers, r.body);
  }

  // The rules of documents, design documents and views; true when the request has been answered.
  async documentRules(req, res, url, segments, body) {
    const db = segments[0];
    const method = req.method;
    const partitioned = this.partitioned.has(db);
    // "/db/_design/name/..." or "/db/_design%2Fname/...": the design document's id and what follows it.
    let id = segments[1];
    let rest = segments.slice(2);
    if ((id === '_design' || id === '_local') && segments.length > 2) {
      id = `${id}/${segments[2]}`;
      rest = segments.slice(3);
    }
    const design = typeof id === 'string' && id.startsWith('_design/');

    if (design && rest[0] === '_view' && (method === 'GET' || method === 'POST')) {
      const ddoc = parseJson((await upstream(this.o, 'GET', `/${encodeURIComponent(db)}/_design/${encodeURIComponent(id.slice(8))}`,
                                             req.headers.authorization ? { authorization: req.headers.authorization } : {})).body);
      if (ddoc && !ddoc.error) {
        const options = ddoc.options || {};
        const viewPartitioned = partitioned && (options.partitioned === undefined ? true : options.partitioned === true);
        const partition = url.searchParams.get('partition');
        if (viewPartitioned && partition === null) {
          refuse(res, 400, 'query_parse_error', '`partition` parameter is mandatory for queries to this view.');
          return true;
        }
        if (!viewPartitioned && partition !== null) {
          refuse(res, 400, 'query_parse_error', '`partition` parameter is not supported in this design doc');
          return true;
        }
      }
      return false;
    }

    const writes = method === 'PUT' || method === 'DELETE' || method === 'POST';
    if (!writes) return false;

    if (segments.length === 2 && id === '_bulk_docs' && method === 'POST') return this.bulkDocs(req, res, db, body);

    let written;  // the id the request writes
    if (segments.length === 1 && method === 'POST') {
      const doc = parseJson(body);
      written = doc && typeof doc === 'object' ? doc._id : undefined;
    } else if ((id !== undefined && !id.startsWith('_')) || design || (id || '').startsWith('_local/')) {
      written = id;
    } else {
      return false;
    }
    if (typeof written === 'string' && written.startsWith('_design/')) {
      const refusal = await this.dbAdminRefusal(req, db);
      if (refusal) {
        refuse(res, refusal[0], refusal[1], 'You are not a db or server admin.');
        return true;
      }
    }
    if (partitioned && method !== 'DELETE') {
      const error = partitionIdError(written);
      if (error) {
        refuse(res, 400, error[0], error[1]);
        return true;
      }
    }
    return false;
  }

  async bulkDocs(req, res, db, body) {
    const request = parseJson(body);
    const docs = request && Array.isArray(request.docs) ? request.docs : null;
    if (!docs) return false;
    if (this.partitioned.has(db)) {
      for (const doc of docs) {
        const error = partitionIdError(doc && typeof doc === 'object' ? doc._id : undefined);
        if (error) {
          refuse(res, 400, error[0], error[1]);
          return true;
        }
      }
    }
    const designs = docs.filter((doc) => doc && typeof doc._id === 'string' && doc._id.startsWith('_design/'));
    const refusal = designs.length ? await this.dbAdminRefusal(req, db) : null;
    if (!refusal) return false;
    // Each design document gets its refusal; the others are written.
    const kept = docs.filter((doc) => !designs.includes(doc));
    let written = [];
    let status = 201;
    if (kept.length) {
      const forwarded = Object.assign({}, request, { docs: kept });
      const r = await upstream(this.o, 'POST', req.url, req.headers, Buffer.from(JSON.stringify(forwarded)));
      const answer = parseJson(r.body);
      if (!Array.isArray(answer)) {
        send(res, r.status, r.message, r.headers, r.body);
        return true;
      }
      written = answer;
      status = r.status;
    }
    const results = docs.map((doc) => (designs.includes(doc)
      ? { id: doc._id, error: refusal[1], reason: 'You are not a db or server admin.' }
      : written.shift()));
    sendJson(res, status, status === 201 ? 'Created' : 'Accepted', results);
    return true;
  }

  start() {
    const bin = path.join(__dirname, '..', '..', '..', 'node_modules', '.bin', 'pouchdb-server');
    this.child = spawn(bin, ['-m', '-o', HOST, '-p', String(this.o.upstreamPort), '-n'], { stdio: 'inherit' });
    this.child.on('exit', (code) => {
      process.stderr.write(`pouchdb-server ended (${code})\n`);
      process.exit(1);
    });
    const server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        this.onRequest(req, res, Buffer.concat(chunks)).catch((e) => {
          if (!res.headersSent) sendJson(res, 502, 'Bad Gateway', { error: 'bad_gateway', reason: String(e) });
          else res.end();
        });
      });
    });
    // Listen once pouchdb-server answers, so a listening port means a working server.
    const poll = () => {
      const probe = http.get({ host: HOST, port: this.o.upstreamPort, path: '/' }, (r) => {
        r.resume();
        server.listen(this.o.port, HOST, () => process.stdout.write('ready\n'));
      });
      probe.on('error', () => setTimeout(poll, 100));
    };
    poll();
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
  const rules = new Couch3Rules(o);
  rules.start();
  const stop = () => {
    if (rules.child) rules.child.kill('SIGTERM');
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
