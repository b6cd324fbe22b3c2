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
//   The revision is checked first (couch_db:prep_and_validate_update runs the
//   design document's admin check, validate_doc_update, only for a revision
//   that is a leaf of the document): a revision that is no leaf, a revision
//   for a document that never existed, or none for one that stands is 409
//   conflict "Document update conflict." for anyone; a DELETE of one
//   that is missing or deleted is 404 not_found first (chttpd_db:db_doc_req
//   opens it before anything).  pouchdb-server itself answers a DELETE with a
//   wrong revision with 404 and deletes without one.
// - Creating a database (chttpd_db:create_db_req): by a server
//   administrator only (401 unauthorized "You are not a server admin."), then
//   "n" and "q" must be positive integers (400 bad_request "The `n` value
//   should be a positive integer.", parse_shards_opt) and "partitioned" "true"
//   or "false" (400 bad_request "Invalid `partitioned` parameter",
//   parse_partitioned_opt), in that order.  GET /db then reports them as
//   CouchDB 3 does: "cluster": {"q", "n", "w", "r"} (fabric_db_info:
//   get_cluster_info; q defaults to 2, and this is one node, so n is 1 whatever
//   is asked, as mem3_util:n_val makes it; w and r are n div 2 + 1) and
//   "props": {"partitioned": true} or {}.
// - Partitioned databases (PUT /db?partitioned=true):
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
  const messages = { 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Object Not Found',
                     409: 'Conflict' };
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

// couch_util:validate_positive_int: what Erlang's list_to_integer reads, above 0.
function positiveInt(text) {
  return /^[+-]?[0-9]+$/.test(text) && Number(text) > 0 ? Number(text) : null;
}

// What CouchDB 3 keeps of a database made through PUT /db: its query's q, n
// and partitioned (parse_shards_opt, parse_partitioned_opt), or the refusal.
function databaseShape(params) {
  const shape = { q: 2, n: 1, partitioned: false };
  for (const name of ['n', 'q']) {
    const value = params.get(name);
    if (value === null) continue;
    const number = positiveInt(value);
    if (number === null) return { error: `The \`${name}\` value should be a positive integer.` };
    // One node: mem3_util:n_val makes an n above the node count the node count.
    shape[name] = name === 'n' ? 1 : number;
  }
  const partitioned = params.get('partitioned');
  if (partitioned !== null && partitioned !== 'true' && partitioned !== 'false')
    return { error: 'Invalid `partitioned` parameter' };
  shape.partitioned = partitioned === 'true';
  return { shape };
}

// The revision a write names: ?rev=, the If-Match header, or the body's "_rev".
function requestedRevision(req, url, doc) {
  const rev = url.searchParams.get('rev');
  if (rev !== null) return rev;
  const ifMatch = req.headers['if-match'];
  if (ifMatch) return ifMatch.replace(/^"|"$/g, '');
  return doc && typeof doc === 'object' && typeof doc._rev === 'string' ? doc._rev : null;
}

class Couch3Rules {
  constructor(o) {
    this.o = o;
    this.databases = new Map();  // name -> { q, n, partitioned }
  }

  isPartitioned(db) {
    const shape = this.databases.get(db);
    return shape !== undefined && shape.partitioned;
  }

  // The leaves of a document's revision tree, each { rev, deleted, history }
  // (history: every revision from the first to the leaf); [] when it never
  // existed; null when the user may not read it (the request is then
  // pouchdb-server's to refuse).
  async leaves(req, db, id) {
    const headers = { accept: 'application/json' };
    if (req.headers.authorization) headers.authorization = req.headers.authorization;
    const docPath = id.startsWith('_design/') ? `_design/${encodeURIComponent(id.slice(8))}` : encodeURIComponent(id);
    const r = await upstream(this.o, 'GET', `/${encodeURIComponent(db)}/${docPath}?open_revs=all&revs=true`, headers);
    if (r.status === 404) return [];
    const answer = parseJson(r.body);
    if (r.status !== 200 || !Array.isArray(answer)) return null;
    return answer.filter((a) => a && a.ok).map((a) => {
      const [start, hash] = String(a.ok._rev).split('-');
      const revisions = a.ok._revisions || { start: Number(start), ids: [hash] };
      return { rev: a.ok._rev, deleted: a.ok._deleted === true,
               history: revisions.ids.map((h, i) => `${revisions.start - i}-${h}`) };
    });
  }

  // couch_db:prep_and_validate_update for one write of id naming rev: true
  // when it is a conflict.
  static conflicts(leaves, rev) {
    if (leaves.length === 0) return rev !== null;
    if (rev !== null) return !leaves.some((leaf) => leaf.rev === rev);
    return leaves.some((leaf) => !leaf.deleted);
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
      if (method === 'PUT') {
        // chttpd_db:create_db_req: the administrator first, then n, q and partitioned.
        if (!(await this.isServerAdmin(req))) return refuse(res, 401, 'unauthorized', 'You are not a server admin.');
        const made = databaseShape(url.searchParams);
        if (made.error) return refuse(res, 400, 'bad_request', made.error);
        for (const name of ['q', 'n', 'partitioned']) url.searchParams.delete(name);
        const r = await upstream(this.o, method, url.pathname + url.search, req.headers, body);
        if (r.status === 201 || r.status === 202) this.databases.set(db, made.shape);
        return send(res, r.status, r.message, r.headers, r.body);
      }
      if (method === 'DELETE') {
        const r = await upstream(this.o, method, req.url, req.headers, body);
        if (r.status === 200 || r.status === 202) this.databases.delete(db);
        return send(res, r.status, r.message, r.headers, r.body);
      }
      if (method === 'GET') {
        const r = await upstream(this.o, method, req.url, req.headers, body);
        const info = parseJson(r.body);
        if (r.status !== 200 || !info || typeof info !== 'object') return send(res, r.status, r.message, r.headers, r.body);
        const shape = this.databases.get(db) || { q: 2, n: 1, partitioned: false };
        const quorum = Math.floor(shape.n / 2) + 1;
        info.cluster = { q: shape.q, n: shape.n, w: quorum, r: quorum };
        info.props = shape.partitioned ? { partitioned: true } : {};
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
    const partitioned = this.isPartitioned(db);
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
    let doc;      // the document it writes, when the body is one
    if (segments.length === 1 && method === 'POST') {
      doc = parseJson(body);
      written = doc && typeof doc === 'object' ? doc._id : undefined;
    } else if ((id !== undefined && !id.startsWith('_')) || design || (id || '').startsWith('_local/')) {
      written = id;
      if (method === 'PUT' && rest.length === 0) doc = parseJson(body);
    } else {
      return false;
    }
    if (typeof written === 'string' && written.startsWith('_design/')) {
      const leaves = await this.leaves(req, db, written);
      if (leaves !== null) {
        const rev = requestedRevision(req, url, doc);
        // A delete opens the document first (an attachment's, when it names no revision).
        if (method === 'DELETE' && (rest.length === 0 || rev === null) && leaves.every((leaf) => leaf.deleted)) {
          refuse(res, 404, 'not_found', leaves.length ? 'deleted' : 'missing');
          return true;
        }
        if (rest.length > 0 && rev !== null && !leaves.some((leaf) => leaf.rev === rev)) {
          // An attachment's write opens the document at that revision first
          // (chttpd_db:db_attachment_req): one never written is missing.
          const known = leaves.some((leaf) => leaf.history.includes(rev));
          if (known) refuse(res, 409, 'conflict', 'Document update conflict.');
          else refuse(res, 404, 'not_found', 'missing');
          return true;
        }
        if (Couch3Rules.conflicts(leaves, rev)) {
          refuse(res, 409, 'conflict', 'Document update conflict.');
          return true;
        }
      }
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
    if (this.isPartitioned(db)) {
      for (const doc of docs) {
        const error = partitionIdError(doc && typeof doc === 'object' ? doc._id : undefined);
        if (error) {
          refuse(res, 400, error[0], error[1]);
          return true;
        }
      }
    }
    const designs = docs.filter((doc) => doc && typeof doc._id === 'string' && doc._id.startsWith('_design/'));
    if (!designs.length) return false;
    // Each design document's refusal: a conflict first (not for replicated
    // revisions, new_edits false, which CouchDB takes as they come), then the
    // administrator's check.
    const refusals = new Map();
    const adminRefusal = await this.dbAdminRefusal(req, db);
    for (const doc of designs) {
      const leaves = request.new_edits === false ? null : await this.leaves(req, db, doc._id);
      if (leaves !== null && Couch3Rules.conflicts(leaves, typeof doc._rev === 'string' ? doc._rev : null))
        refusals.set(doc, { id: doc._id, error: 'conflict', reason: 'Document update conflict.' });
      else if (adminRefusal)
        refusals.set(doc, { id: doc._id, error: adminRefusal[1], reason: 'You are not a db or server admin.' });
    }
    if (!refusals.size) return false;
    // Each refused design document gets its refusal; the others are written.
    const kept = docs.filter((doc) => !refusals.has(doc));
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
    const results = docs.map((doc) => (refusals.has(doc) ? refusals.get(doc) : written.shift()));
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
