#!/usr/bin/env node
'use strict';
// Couchbase test server, key-value side: the memcached binary protocol with SASL
// on the data port, and the memcached text protocol on each bucket's proxy port,
// over the same Store that the REST and view side reads.
//
//   startKv(store, { host, ports, log, idleTimeoutMs }) -> Promise resolved when every port listens;
//   log (optional) gets "<port> CONNECT" for each binary connection and
//   "<port> AUTH <bucket>" for each accepted SASL authentication.
//   idleTimeoutMs (optional): a binary data connection that carries nothing for
//   that long is closed, and "<port> IDLE-CLOSE" printed, as a Couchbase node
//   drops idle connections (its connection_idle_time) and a firewall on the way does.
//   Alone: node kv.js --kv-port K [--kv-port K2]... [--vbuckets N]
//          [--bucket name:password[:proxyPort]]... [--idle-timeout-ms N] [--log-requests]
//          (prints "ready" when listening; no "default" bucket unless named;
//          --log-requests prints the CONNECT and AUTH lines above)
//
// Each data port is one node of the cluster.  With vbuckets (the store's), a
// request that carries a key (get, getk, set, add, replace, delete, append,
// prepend) works on the vbucket named in its header, and a node answers it
// with 0x07 NOT_MY_VBUCKET when that vbucket is not active on it (or is beyond
// the bucket's vbuckets), as a Couchbase node does.  Without vbuckets the
// header's vbucket is not read.  The text protocol of a proxy port puts each
// key into its own vbucket, as Couchbase's proxy does.
//
// Data port (binary): SASL list mechanisms (0x20) and PLAIN auth (0x21) whose
// authcid names a bucket and whose password is that bucket's saslPassword.
// A connection that has not authenticated works on the bucket "default" when
// one exists with an empty password, as Couchbase does; otherwise every data
// command answers 0x20 "Auth failure.". get, getk, set, add, replace, delete,
// append, prepend, noop, version, stat, flush and quit answer with Couchbase's
// statuses (1 not found, 2 exists, 3 too large, 4 invalid arguments, 5 not
// stored, 0x81 unknown command). stat answers curr_items, bucket and cmd_set (storage
// commands carried out on every port).
//
// CAS: set, replace, append, prepend and delete with a CAS other than 0 work
// only on the document that holds it (2 "Data exists for key" otherwise, 1
// when there is none); get answers each document's CAS.  get-locked (0x94)
// locks a document for its extras' seconds (15 unless given, 30 at most) and
// answers the lock's CAS; until then a mutation without that CAS answers
// 0x09 Locked, a get answers the CAS 0xffffffffffffffff, and unlock (0x95) with
// the CAS ends the lock.
//
// Flags and expiry: every store keeps the flags and the expiry it is given (an
// expiry of up to 30 days counts from now, a larger one is a Unix time), get
// answers the flags in its extras, and a document whose expiry time has come
// is gone when next asked for.  GET_META (0xa0, extras none or one byte)
// answers as a Couchbase node does: extras of the deleted flag (4 bytes; 1
// for a document deleted or expired), flags (4), the expiry as a Unix time
// (4) and the revision (8), plus the datatype (1 byte) when the request's
// extras byte is 2; the CAS in the header (all ones while locked); 1 for a
// key that never had a document.
//
// RBAC (the store's rbac, Couchbase 5.0 and later): SASL PLAIN takes a user
// and its password (buckets have none); the connection then works on the
// bucket of the user's name when the user may use it, else on no bucket:
// every keyed request answers 0x08 No bucket until SELECT_BUCKET (0x89)
// names one.  SELECT_BUCKET answers as kv_engine's select_bucket_executor.cc
// does: 0x24 No access before authentication, then the user's privileges
// first (cb::rbac::mayAccessBucket, privilege_database.cc createContext): a
// user with a role on every bucket ("*") passes for any name, one limited to
// named buckets only for those, else 0x24 No access, even for a bucket that
// does not exist; then the bucket must be ready on this node
// (BucketManager::associateBucket), else 1 (key not found): it does not
// exist, or this node does not serve it.  Success of SASL
// carries no text, as on those servers.  HELLO (0x1f) takes the feature
// XERROR (7); a connection without it gets what a server of those releases
// gives a client that does not know the newer statuses: instead of 0x08 or
// 0x24 the connection is closed, instead of 0x09 it answers 2.  Without RBAC
// (a 2.x server) HELLO and SELECT_BUCKET are unknown commands.
//
// Test hooks: a line of text sent to the data port (any first byte other than
// the binary magic 0x80 makes the connection a control connection) or to any
// proxy port; each answers "OK" or "CLIENT_ERROR ...":
//   kelvara tmpfail binary N   the next N binary stores answer 0x86 "Temporary failure"
//   kelvara fail STATUS N [OP] the next N keyed binary requests (of OP) answer STATUS (a
//                              number: 0x82 out of memory, 0x85 busy, 0x86 temporary failure)
//                              and are not carried out
//   kelvara tmpfail text N     the next N text stores answer "SERVER_ERROR temporary failure"
//   kelvara mechs LIST...      the mechanism list answered by 0x20 (default "PLAIN";
//                              "-" for an empty list)
//   kelvara stall N [OP]       the next N binary or text requests get no answer
//   kelvara cut N [OP]         the next N binary replies are cut after 10 bytes and
//                              the connection closed
//   kelvara mute N [OP]        the next N binary or text requests are carried out but
//                              get no answer (the reply is lost on its way)
//   kelvara huge N [OP]        the next N binary requests are carried out and answered
//                              with a header announcing a body of 4294967295 bytes,
//                              then the connection is closed
//                              With OP (get, set, add, replace, delete, ...; on the binary
//                              side also sasl-list and sasl-auth) only requests of that
//                              operation count; "kelvara mute 1 get 2" lets two gets pass
//                              first.
//   kelvara drop               closes every binary data connection and every proxy-port connection
//   kelvara move VB NODE       makes vbucket VB (a number, or "all") active on node NODE (its
//                              data port's place, from 0), on no node (-1: no active copy), or
//                              on the next node ("other"): a rebalance or failover between
//                              two requests; the documents stay in their vbuckets
//   kelvara unserve B NODE [OP] node NODE stops serving bucket B (deleted there, or not ready
//                              yet), at once or when the next binary request of OP comes on a
//                              connection of B there (that request is not carried out): the
//                              node closes the connections working on B, as kv_engine does when
//                              a bucket goes; SELECT_BUCKET of B there answers 1, a user of B's
//                              name logs in to no bucket, and a SASL login as B (before 5.0) is
//                              refused with 0x20.  The other nodes and the documents stay.
//   kelvara serve B NODE       node NODE serves bucket B again
//   kelvara viewlimit BYTES    views leave out a document whose emitted keys and values pass
//                              BYTES (1 MB unless set)
//   kelvara advance SECONDS    the server's clock moves on by SECONDS, so that expiries come
//                              without waiting for them (never back again)
//   kelvara reset              clears every hook above (every node serves every bucket again)

const net = require('net');

const MAX_KEY = 250;
const MAX_VALUE = 20 * 1024 * 1024;
const REQ_MAGIC = 0x80;
const RES_MAGIC = 0x81;

const ST = {
  OK: 0x00, NOT_FOUND: 0x01, EXISTS: 0x02, TOO_BIG: 0x03, EINVAL: 0x04, NOT_STORED: 0x05,
  NOT_MY_VBUCKET: 0x07, NO_BUCKET: 0x08, LOCKED: 0x09, AUTH_ERROR: 0x20, EACCESS: 0x24, UNKNOWN: 0x81,
  ENOMEM: 0x82, BUSY: 0x85, TMPFAIL: 0x86,
};
const ST_TEXT = {
  [ST.NOT_FOUND]: 'Not found', [ST.EXISTS]: 'Data exists for key.', [ST.TOO_BIG]: 'Too large.',
  [ST.EINVAL]: 'Invalid arguments', [ST.NOT_STORED]: 'Not stored.', [ST.NOT_MY_VBUCKET]: 'Not my vbucket', [ST.AUTH_ERROR]: 'Auth failure.',
  [ST.NO_BUCKET]: 'Not connected to a bucket', [ST.LOCKED]: 'Resource locked', [ST.EACCESS]: 'No access',
  [ST.UNKNOWN]: 'Unknown command', [ST.ENOMEM]: 'Out of memory', [ST.BUSY]: 'Server too busy', [ST.TMPFAIL]: 'Temporary failure',
};
const FEATURE_XERROR = 0x0007;
const LOCKED_CAS = 0xffffffffffffffffn;
// Lock times of get-locked, in seconds: its default and its most.
const LOCK_DEFAULT = 15;
const LOCK_MAX = 30;

// Whether a value is a JSON text (a document's datatype).
function isJsonValue(value) {
  try {
    JSON.parse(value.toString('utf8'));
    return true;
  } catch (e) {
    return false;
  }
}

// Whether a document is locked now.
function locked(doc) {
  return !!doc && doc.lockedUntil !== undefined && doc.lockedUntil > Date.now();
}

// What the test hooks have asked for; one per Store, shared by every port.
class Hooks {
  constructor() { this.reset(); }
  reset() {
    this.tmpfailBinary = 0;
    this.tmpfailText = 0;
    this.mechs = 'PLAIN';
    // stall, cut, mute, huge: a list each of { n, op, pass }.
    this.faults = {};
    // fail: { status, n, op } each.
    this.failures = [];
    // "<node>|<bucket>" of each bucket a node does not serve, and { bucket, node, op } of those it stops
    // serving when a request of op comes.
    this.unserved = new Set();
    this.unserveOn = [];
  }
  // Whether a request of op on a connection working on bucket at node makes the node stop serving it.
  takeUnserve(node, bucket, op) {
    const i = this.unserveOn.findIndex((e) => e.node === node && e.bucket === bucket && e.op === op);
    if (i < 0) return false;
    this.unserveOn.splice(i, 1);
    return true;
  }
  // The status the next keyed request of op is to answer instead of being carried out; 0 for none.
  takeFailure(op) {
    const f = this.failures.find((e) => e.n > 0 && (!e.op || e.op === op));
    if (!f) return 0;
    f.n -= 1;
    return f.status;
  }
  // op: the request's operation; a fault set for another operation lets it pass,
  // and so do the first requests it was told to let pass.
  take(name, op) {
    if (!this.faults[name]) {
      if (this[name] > 0) { this[name] -= 1; return true; }
      return false;
    }
    const f = this.faults[name].find((e) => e.n > 0 && (!e.op || e.op === op));
    if (!f) return false;
    if (f.pass > 0) { f.pass -= 1; return false; }
    f.n -= 1;
    return true;
  }
  // A fault for one operation sits beside those for others; one for every operation replaces them all.
  set(name, n, op, pass) {
    const entry = { n, op, pass: Number(pass) || 0 };
    const kept = op && this.faults[name] ? this.faults[name].filter((e) => e.op && e.op !== op) : [];
    this.faults[name] = [...kept, entry];
  }
}

const OP_NAMES = {
  0x00: 'get', 0x01: 'set', 0x02: 'add', 0x03: 'replace', 0x04: 'delete', 0x07: 'quit', 0x08: 'flush',
  0x0a: 'noop', 0x0b: 'version', 0x0c: 'getk', 0x0e: 'append', 0x0f: 'prepend', 0x10: 'stat',
  0x1f: 'hello', 0x20: 'sasl-list', 0x21: 'sasl-auth', 0x89: 'select-bucket', 0x94: 'get-locked', 0x95: 'unlock',
  0xa0: 'get-meta',
};

function header(opcode, status, keyLen, extrasLen, bodyLen, opaque, cas) {
  const h = Buffer.alloc(24);
  h[0] = RES_MAGIC;
  h[1] = opcode;
  h.writeUInt16BE(keyLen, 2);
  h[4] = extrasLen;
  h.writeUInt16BE(status, 6);
  h.writeUInt32BE(bodyLen, 8);
  h.writeUInt32BE(opaque, 12);
  h.writeBigUInt64BE(cas || 0n, 16);
  return h;
}

function response(req, status, { extras = Buffer.alloc(0), key = Buffer.alloc(0), value, cas } = {}) {
  if (value === undefined) value = status === ST.OK ? Buffer.alloc(0) : Buffer.from(ST_TEXT[status] || 'Error');
  if (typeof value === 'string') value = Buffer.from(value);
  const body = Buffer.concat([extras, key, value]);
  return Buffer.concat([header(req.opcode, status, key.length, extras.length, body.length, req.opaque, cas), body]);
}

class KvServer {
  constructor(store, log, idleTimeoutMs) {
    this.store = store;
    this.log = log || (() => {});
    this.idleTimeoutMs = idleTimeoutMs || 0;
    this.hooks = new Hooks();
    this.binaryConnections = new Map(); // socket -> its connection's state
    this.textConnections = new Set();
    this.proxies = new Map(); // bucket name -> net.Server
    this.servers = [];
    this.cmdSet = 0;
  }

  // ---- shared document operations -------------------------------------------------

  // vb: the vbucket of the request; the key's own when not given.
  storeDoc(bucket, op, key, value, flags, expiry, cas, vb) {
    // Every storage command carried out, whatever its outcome (memcached's cmd_set).
    this.cmdSet += 1;
    const docs = bucket.docs;
    const existing = docs.get(key, vb);
    if (value.length > MAX_VALUE) return { status: ST.TOO_BIG };
    if (op === 'add' && existing) return { status: ST.EXISTS };
    if ((op === 'replace' || op === 'append' || op === 'prepend') && !existing) {
      return { status: op === 'replace' ? ST.NOT_FOUND : ST.NOT_STORED };
    }
    const refused = this.casRefusal(existing, cas);
    if (refused) return { status: refused };
    let stored = value;
    if (op === 'append') stored = Buffer.concat([existing.value, value]);
    if (op === 'prepend') stored = Buffer.concat([value, existing.value]);
    const before = existing || docs.tombstone(key, vb);
    const doc = {
      value: stored,
      flags: op === 'append' || op === 'prepend' ? existing.flags : flags,
      cas: this.store.nextCas(),
      expiry: op === 'append' || op === 'prepend' ? existing.expiry : this.store.absoluteExpiry(expiry),
      rev: ((before && before.rev) || 0) + 1,
    };
    docs.set(key, doc, vb);
    return { status: ST.OK, cas: doc.cas };
  }

  // Why a mutation with cas may not change existing: a lock another client
  // holds, a CAS that is not the document's, no document; 0 when it may.
  casRefusal(existing, cas) {
    if (locked(existing) && cas !== existing.lockCas) return ST.LOCKED;
    if (locked(existing)) return 0;
    if (cas && cas !== 0n) {
      if (!existing) return ST.NOT_FOUND;
      if (existing.cas !== cas) return ST.EXISTS;
    }
    return 0;
  }

  // ---- control lines ----------------------------------------------------------------

  control(words) {
    const [, what, a, ...rest] = words;
    const n = Number(a);
    switch (what) {
      case 'tmpfail':
        if (a === 'binary' && Number.isInteger(Number(rest[0]))) { this.hooks.tmpfailBinary = Number(rest[0]); return 'OK'; }
        if (a === 'text' && Number.isInteger(Number(rest[0]))) { this.hooks.tmpfailText = Number(rest[0]); return 'OK'; }
        break;
      case 'fail': {
        const status = Number(a);
        const count = Number(rest[0]);
        if (Number.isInteger(status) && status > 0 && Number.isInteger(count)) {
          this.hooks.failures.push({ status, n: count, op: rest[1] });
          return 'OK';
        }
        break;
      }
      case 'mechs':
        if (a !== undefined) { this.hooks.mechs = a === '-' ? '' : [a, ...rest].join(' '); return 'OK'; }
        break;
      case 'stall':
        if (Number.isInteger(n)) { this.hooks.set('stall', n, rest[0], rest[1]); return 'OK'; }
        break;
      case 'cut':
        if (Number.isInteger(n)) { this.hooks.set('cut', n, rest[0], rest[1]); return 'OK'; }
        break;
      case 'mute':
        if (Number.isInteger(n)) { this.hooks.set('mute', n, rest[0], rest[1]); return 'OK'; }
        break;
      case 'huge':
        if (Number.isInteger(n)) { this.hooks.set('huge', n, rest[0], rest[1]); return 'OK'; }
        break;
      case 'drop':
        for (const s of this.binaryConnections.keys()) s.destroy();
        this.binaryConnections.clear();
        for (const s of this.textConnections) s.destroy();
        this.textConnections.clear();
        return 'OK';
      case 'reset':
        this.hooks.reset();
        return 'OK';
      case 'move':
        if (this.store.move(a, rest[0])) return 'OK';
        break;
      case 'unserve': case 'serve': {
        const node = Number(rest[0]);
        if (!a || !Number.isInteger(node) || node < 0 || node >= this.store.nodeCount) break;
        if (what === 'serve') this.hooks.unserved.delete(`${node}|${a}`);
        else if (rest[1]) this.hooks.unserveOn.push({ bucket: a, node, op: rest[1] });
        else this.unserve(a, node);
        return 'OK';
      }
      case 'viewlimit':
        if (Number.isInteger(n) && n > 0) { this.store.setViewSizeLimit(n); return 'OK'; }
        break;
      case 'advance':
        if (Number.isInteger(n) && n >= 0) { this.store.clockOffset += n; return 'OK'; }
        break;
      default:
        break;
    }
    return 'CLIENT_ERROR bad kelvara hook';
  }

  // ---- binary protocol --------------------------------------------------------------

  // node: the place of the data port the connection came in on.
  onBinaryConnection(socket, node, port) {
    this.log(`${port} CONNECT`);
    // Chunks are joined only once a whole packet is in, so large values cost one copy.
    const conn = { socket, node, port, bucketName: null, user: null, xerror: false, buffer: Buffer.alloc(0), chunks: [], length: 0, need: 24, closed: false };
    this.binaryConnections.set(socket, conn);
    this.closeWhenIdle(socket, port);
    socket.on('close', () => { conn.closed = true; this.binaryConnections.delete(socket); });
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      conn.chunks.push(chunk);
      conn.length += chunk.length;
      if (conn.length < conn.need) return;
      conn.buffer = Buffer.concat(conn.chunks, conn.length);
      this.drainBinary(conn);
      conn.chunks = conn.buffer.length ? [conn.buffer] : [];
      conn.length = conn.buffer.length;
    });
  }

  // A data connection idle past the time-out is closed (always said, for the tests that wait for it).
  closeWhenIdle(socket, port) {
    if (!this.idleTimeoutMs) return;
    socket.setTimeout(this.idleTimeoutMs, () => {
      // Closed before it is said: a test that waits for the line finds the
      // connection closed, not about to be.
      socket.destroy();
      process.stdout.write(`${port} IDLE-CLOSE\n`);
    });
  }

  drainBinary(conn) {
    while (!conn.closed && conn.buffer.length >= 24) {
      const b = conn.buffer;
      if (b[0] !== REQ_MAGIC) { conn.socket.destroy(); return; }
      const total = b.readUInt32BE(8);
      if (b.length < 24 + total) { conn.need = 24 + total; return; }
      conn.need = 24;
      const req = {
        opcode: b[1],
        keyLen: b.readUInt16BE(2),
        extrasLen: b[4],
        vbucket: b.readUInt16BE(6),
        total,
        opaque: b.readUInt32BE(12),
        cas: b.readBigUInt64BE(16),
      };
      const body = b.subarray(24, 24 + total);
      conn.buffer = b.subarray(24 + total);
      req.extras = body.subarray(0, req.extrasLen);
      req.key = body.subarray(req.extrasLen, req.extrasLen + req.keyLen);
      req.value = body.subarray(req.extrasLen + req.keyLen);
      const op = OP_NAMES[req.opcode] || 'other';
      if (conn.bucketName !== null && this.hooks.takeUnserve(conn.node, conn.bucketName, op)) {
        this.unserve(conn.bucketName, conn.node);
        return;
      }
      if (this.hooks.take('stall', op)) continue;
      const reply = this.handleBinary(conn, req);
      if (reply.close) { conn.socket.end(reply.reply); conn.closed = true; return; }
      if (this.hooks.take('cut', op)) {
        conn.socket.end(reply.subarray(0, Math.min(10, reply.length)));
        conn.closed = true;
        return;
      }
      if (this.hooks.take('mute', op)) continue;
      if (this.hooks.take('huge', op)) {
        const head = Buffer.from(reply.subarray(0, 24));
        head.writeUInt32BE(0xffffffff, 8);
        conn.socket.end(head);
        conn.closed = true;
        return;
      }
      conn.socket.write(reply);
    }
  }

  // An unauthenticated connection works on "default" when that has no password (not with RBAC).
  bucketOf(conn) {
    if (conn.bucketName !== null) return this.store.getBucket(conn.bucketName) || null;
    if (this.store.rbac) return null;
    const def = this.store.getBucket('default');
    return def && def.saslPassword === '' && this.serves(conn.node, 'default') ? def : null;
  }

  // Whether the node holds the bucket, ready (it exists and was not unserved there).
  serves(node, bucketName) {
    return !!this.store.getBucket(bucketName) && !this.hooks.unserved.has(`${node}|${bucketName}`);
  }

  // The node stops serving the bucket: as kv_engine does when a bucket goes, the connections working on
  // it there are closed (a request in flight on one gets no answer).
  unserve(bucketName, node) {
    this.hooks.unserved.add(`${node}|${bucketName}`);
    for (const [socket, conn] of this.binaryConnections) {
      if (conn.node !== node || conn.bucketName !== bucketName) continue;
      conn.closed = true;
      socket.destroy();
    }
  }

  // A status as the connection may be told it: without XERROR a server closes the
  // connection rather than say "No bucket" or "No access", and says "exists" for "locked".
  answer(conn, req, status, extra) {
    if (!conn.xerror && (status === ST.NO_BUCKET || status === ST.EACCESS)) return { reply: Buffer.alloc(0), close: true };
    if (!conn.xerror && status === ST.LOCKED) return response(req, ST.EXISTS, extra);
    return response(req, status, extra);
  }

  handleBinary(conn, req) {
    const op = req.opcode;
    if (op === 0x20) return response(req, ST.OK, { value: this.hooks.mechs });
    if (op === 0x21) return this.saslAuth(conn, req);
    if (op === 0x07) return { reply: response(req, ST.OK), close: true };
    if (op === 0x0a) return response(req, ST.OK);
    if (op === 0x0b) return response(req, ST.OK, { value: this.store.rbac ? '5.0.1-kelvara-test' : '2.5.1-kelvara-test' });
    if (op === 0x1f && this.store.rbac) return this.hello(conn, req);
    if (op === 0x89 && this.store.rbac) return this.selectBucket(conn, req);
    const bucket = this.bucketOf(conn);
    // The bucket this connection authenticated to is gone: Couchbase drops such connections.
    if (!bucket && conn.bucketName !== null) return { reply: response(req, ST.AUTH_ERROR), close: true };
    if (!bucket && this.store.rbac && [0x00, 0x0c, 0x01, 0x02, 0x03, 0x0e, 0x0f, 0x04, 0x94, 0x95, 0xa0].includes(op)) {
      return this.answer(conn, req, ST.NO_BUCKET);
    }
    if (!bucket) return response(req, ST.AUTH_ERROR);
    const key = req.key.toString('utf8');
    const keyOk = req.keyLen > 0 && req.keyLen <= MAX_KEY;
    // A keyed request works on the vbucket its header names, on the node where that vbucket is active.
    const keyed = [0x00, 0x0c, 0x01, 0x02, 0x03, 0x0e, 0x0f, 0x04, 0x94, 0x95, 0xa0].includes(op);
    let vb;
    if (keyed && this.store.vbuckets) {
      vb = req.vbucket;
      if (vb >= this.store.vbuckets || this.store.owner[vb] !== conn.node) return response(req, ST.NOT_MY_VBUCKET);
    }
    if (keyed) {
      const failure = this.hooks.takeFailure(OP_NAMES[op]);
      if (failure) return this.answer(conn, req, failure);
    }
    switch (op) {
      case 0x00: case 0x0c: { // get, getk
        if (!keyOk || req.extrasLen !== 0) return response(req, ST.EINVAL);
        const doc = bucket.docs.get(key, vb);
        if (!doc) return response(req, ST.NOT_FOUND);
        const extras = Buffer.alloc(4);
        extras.writeUInt32BE(doc.flags >>> 0);
        const cas = locked(doc) ? LOCKED_CAS : doc.cas;
        return response(req, ST.OK, { extras, key: op === 0x0c ? req.key : undefined, value: doc.value, cas });
      }
      case 0xa0: { // get-meta: of a live document, or of what a deleted or expired one left
        if (!keyOk || req.extrasLen > 1 || req.value.length) return response(req, ST.EINVAL);
        const doc = bucket.docs.get(key, vb);
        const meta = doc || bucket.docs.tombstone(key, vb);
        if (!meta) return response(req, ST.NOT_FOUND);
        const withType = req.extrasLen === 1 && req.extras[0] === 2;
        const extras = Buffer.alloc(withType ? 21 : 20);
        extras.writeUInt32BE(doc ? 0 : 1, 0);
        extras.writeUInt32BE(meta.flags >>> 0, 4);
        extras.writeUInt32BE(meta.expiry >>> 0, 8);
        extras.writeBigUInt64BE(BigInt(meta.rev || 0), 12);
        if (withType) extras[20] = isJsonValue(meta.value) ? 1 : 0;
        return response(req, ST.OK, { extras, cas: locked(doc) ? LOCKED_CAS : meta.cas });
      }
      case 0x94: { // get-locked
        if (!keyOk || (req.extrasLen !== 0 && req.extrasLen !== 4)) return response(req, ST.EINVAL);
        const doc = bucket.docs.get(key, vb);
        if (!doc) return response(req, ST.NOT_FOUND);
        if (locked(doc)) return conn.xerror ? response(req, ST.LOCKED) : response(req, ST.TMPFAIL);
        const asked = req.extrasLen === 4 ? req.extras.readUInt32BE(0) : 0;
        const seconds = asked === 0 || asked > LOCK_MAX ? LOCK_DEFAULT : asked;
        doc.lockCas = this.store.nextCas();
        doc.lockedUntil = Date.now() + seconds * 1000;
        const extras = Buffer.alloc(4);
        extras.writeUInt32BE(doc.flags >>> 0);
        return response(req, ST.OK, { extras, value: doc.value, cas: doc.lockCas });
      }
      case 0x95: { // unlock
        if (!keyOk || req.extrasLen !== 0) return response(req, ST.EINVAL);
        const doc = bucket.docs.get(key, vb);
        if (!doc) return response(req, ST.NOT_FOUND);
        if (!locked(doc)) return response(req, ST.TMPFAIL);
        if (req.cas !== doc.lockCas) return this.answer(conn, req, ST.LOCKED);
        delete doc.lockedUntil;
        delete doc.lockCas;
        return response(req, ST.OK);
      }
      case 0x01: case 0x02: case 0x03: { // set, add, replace
        if (!keyOk || req.extrasLen !== 8) return response(req, ST.EINVAL);
        if (this.hooks.take('tmpfailBinary')) return response(req, ST.TMPFAIL);
        const opName = op === 0x01 ? 'set' : op === 0x02 ? 'add' : 'replace';
        const r = this.storeDoc(bucket, opName, key, Buffer.from(req.value), req.extras.readUInt32BE(0),
          req.extras.readUInt32BE(4), req.cas, vb);
        return this.answer(conn, req, r.status, { cas: r.cas });
      }
      case 0x0e: case 0x0f: { // append, prepend
        if (!keyOk || req.extrasLen !== 0) return response(req, ST.EINVAL);
        if (this.hooks.take('tmpfailBinary')) return response(req, ST.TMPFAIL);
        const r = this.storeDoc(bucket, op === 0x0e ? 'append' : 'prepend', key, Buffer.from(req.value), 0, 0, req.cas, vb);
        return this.answer(conn, req, r.status, { cas: r.cas });
      }
      case 0x04: { // delete
        if (!keyOk || req.extrasLen !== 0 || req.value.length) return response(req, ST.EINVAL);
        if (this.hooks.take('tmpfailBinary')) return response(req, ST.TMPFAIL);
        const existing = bucket.docs.get(key, vb);
        if (!existing) return response(req, ST.NOT_FOUND);
        const refused = this.casRefusal(existing, req.cas);
        if (refused) return this.answer(conn, req, refused);
        const cas = this.store.nextCas();
        bucket.docs.delete(key, vb, cas);
        return response(req, ST.OK, { cas });
      }
      case 0x08: // flush
        bucket.docs.clear();
        return response(req, ST.OK);
      case 0x10: { // stat: one packet per statistic, then an empty one
        const parts = [['curr_items', String(bucket.docs.size)], ['bucket', bucket.name], ['cmd_set', String(this.cmdSet)]].map(([k, v]) =>
          response(req, ST.OK, { key: Buffer.from(k), value: v }));
        parts.push(response(req, ST.OK));
        return Buffer.concat(parts);
      }
      default:
        return response(req, ST.UNKNOWN);
    }
  }

  saslAuth(conn, req) {
    const mech = req.key.toString('latin1');
    const offered = this.hooks.mechs.split(' ').filter(Boolean);
    conn.bucketName = null;
    conn.user = null;
    if (mech !== 'PLAIN' || !offered.includes('PLAIN')) return response(req, ST.AUTH_ERROR);
    const parts = req.value.toString('utf8').split('\0');
    if (parts.length !== 3) return response(req, ST.AUTH_ERROR);
    const [, user, password] = parts;
    if (this.store.rbac) {
      if (!this.store.user(user, password)) return response(req, ST.AUTH_ERROR);
      conn.user = user;
      // The bucket of the user's own name, when the user may use it and it is ready here.
      if (this.store.canAccess(user, user) && this.serves(conn.node, user)) conn.bucketName = user;
      this.log(`${conn.port} AUTH ${user}`);
      return response(req, ST.OK);
    }
    const bucket = this.store.getBucket(user);
    // A node that does not serve the bucket refuses its login like an unknown one.
    if (!bucket || bucket.saslPassword !== password || !this.serves(conn.node, bucket.name)) {
      return response(req, ST.AUTH_ERROR);
    }
    conn.bucketName = bucket.name;
    this.log(`${conn.port} AUTH ${bucket.name}`);
    return response(req, ST.OK, { value: 'Authenticated' });
  }

  // The features asked for that this server has (XERROR), each a 16-bit number.
  hello(conn, req) {
    const granted = [];
    for (let i = 0; i + 1 < req.value.length; i += 2) {
      if (req.value.readUInt16BE(i) === FEATURE_XERROR) granted.push(FEATURE_XERROR);
    }
    conn.xerror = granted.includes(FEATURE_XERROR);
    const value = Buffer.alloc(granted.length * 2);
    granted.forEach((f, i) => value.writeUInt16BE(f, i * 2));
    return response(req, ST.OK, { value });
  }

  // As kv_engine's select_bucket_executor.cc: access is checked before the bucket is looked for, so a
  // user limited to other buckets gets No access for a name that does not exist; a failed selection
  // leaves the connection on the bucket it had.
  selectBucket(conn, req) {
    const name = req.key.toString('utf8');
    if (conn.user === null) return this.answer(conn, req, ST.EACCESS);
    if (!this.store.mayAccessBucket(conn.user, name)) return this.answer(conn, req, ST.EACCESS);
    if (!this.serves(conn.node, name)) return response(req, ST.NOT_FOUND);
    conn.bucketName = name;
    this.log(`${conn.port} SELECT ${name}`);
    return response(req, ST.OK);
  }

  // ---- text protocol ----------------------------------------------------------------

  // bucketName null: the data port's control connection, where only hooks are taken.
  onTextConnection(socket, bucketName, firstChunk) {
    // As on the binary side, chunks are joined once a whole value is in.
    const conn = { socket, bucketName, buffer: Buffer.alloc(0), pending: null, chunks: [], length: 0 };
    if (bucketName !== null) {
      this.textConnections.add(socket);
      socket.on('close', () => this.textConnections.delete(socket));
    }
    socket.on('error', () => {});
    const onData = (chunk) => {
      conn.chunks.push(chunk);
      conn.length += chunk.length;
      if (conn.pending && conn.length < conn.pending.bytes + 2) return;
      conn.buffer = Buffer.concat(conn.chunks, conn.length);
      this.drainText(conn);
      conn.chunks = conn.buffer.length ? [conn.buffer] : [];
      conn.length = conn.buffer.length;
    };
    socket.on('data', onData);
    if (firstChunk) onData(firstChunk);
  }

  drainText(conn) {
    for (;;) {
      if (conn.pending) {
        const need = conn.pending.bytes + 2;
        if (conn.buffer.length < need) return;
        const data = conn.buffer.subarray(0, conn.pending.bytes);
        const ending = conn.buffer.subarray(conn.pending.bytes, need).toString('latin1');
        conn.buffer = conn.buffer.subarray(need);
        const p = conn.pending;
        conn.pending = null;
        if (ending !== '\r\n') { this.textReply(conn, 'CLIENT_ERROR bad data chunk'); continue; }
        this.finishTextStore(conn, p, Buffer.from(data));
        continue;
      }
      const lf = conn.buffer.indexOf(0x0a);
      if (lf < 0) return;
      let line = conn.buffer.subarray(0, lf).toString('utf8');
      conn.buffer = conn.buffer.subarray(lf + 1);
      if (line.endsWith('\r')) line = line.slice(0, -1);
      this.handleTextLine(conn, line);
    }
  }

  textReply(conn, text) {
    if (this.hooks.take('stall', conn.op) || this.hooks.take('mute', conn.op)) return;
    conn.socket.write(`${text}\r\n`);
  }

  handleTextLine(conn, line) {
    const words = line.split(' ').filter((w) => w.length);
    if (!words.length) { this.textReply(conn, 'ERROR'); return; }
    const cmd = words[0];
    conn.op = cmd;
    if (cmd === 'kelvara') { conn.socket.write(`${this.control(words)}\r\n`); return; }
    const bucket = conn.bucketName === null ? null : this.store.getBucket(conn.bucketName);
    if (!bucket) { this.textReply(conn, 'SERVER_ERROR no bucket'); return; }
    switch (cmd) {
      case 'set': case 'add': case 'replace': case 'append': case 'prepend': case 'cas': {
        // cas: "cas <key> <flags> <exptime> <bytes> <cas unique> [noreply]".
        const args = cmd === 'cas' ? [...words.slice(0, 5), ...words.slice(6)] : words;
        const casUnique = cmd === 'cas' ? words[5] : '0';
        const [, key, flags, expiry, bytes, extra] = args;
        const n = Number(bytes);
        if (args.length < 5 || (extra !== undefined && extra !== 'noreply') || !/^\d+$/.test(flags || '')
            || !/^-?\d+$/.test(expiry || '') || !/^\d+$/.test(bytes || '') || !/^\d+$/.test(casUnique || '')) {
          this.textReply(conn, 'CLIENT_ERROR bad command line format');
          return;
        }
        if (Buffer.byteLength(key, 'utf8') > MAX_KEY) {
          this.textReply(conn, 'CLIENT_ERROR bad command line format');
          return;
        }
        conn.pending = { cmd, key, flags: Number(flags), expiry: Number(expiry), bytes: n, noreply: extra === 'noreply',
          cas: BigInt(casUnique) };
        return;
      }
      case 'get': case 'gets': {
        if (words.length < 2) { this.textReply(conn, 'ERROR'); return; }
        const out = [];
        for (const key of words.slice(1)) {
          const doc = bucket.docs.get(key);
          if (!doc) continue;
          const head = `VALUE ${key} ${doc.flags} ${doc.value.length}${cmd === 'gets' ? ` ${doc.cas}` : ''}\r\n`;
          out.push(Buffer.from(head), doc.value, Buffer.from('\r\n'));
        }
        out.push(Buffer.from('END\r\n'));
        if (this.hooks.take('stall', conn.op) || this.hooks.take('mute', conn.op)) return;
        conn.socket.write(Buffer.concat(out));
        return;
      }
      case 'delete': {
        const [, key, ...rest] = words;
        const args = rest.filter((w) => w !== 'noreply');
        if (!key || args.length > 1 || (args.length === 1 && args[0] !== '0')) {
          this.textReply(conn, 'CLIENT_ERROR bad command line format.  Usage: delete <key> [noreply]');
          return;
        }
        if (this.hooks.take('tmpfailText')) { this.textReply(conn, 'SERVER_ERROR temporary failure'); return; }
        const found = bucket.docs.has(key) && bucket.docs.delete(key, undefined, this.store.nextCas());
        if (!rest.includes('noreply')) this.textReply(conn, found ? 'DELETED' : 'NOT_FOUND');
        return;
      }
      case 'version':
        this.textReply(conn, 'VERSION 2.5.1-kelvara-test');
        return;
      case 'flush_all':
        bucket.docs.clear();
        this.textReply(conn, 'OK');
        return;
      case 'quit':
        conn.socket.end();
        return;
      default:
        this.textReply(conn, 'ERROR');
    }
  }

  finishTextStore(conn, p, data) {
    const bucket = this.store.getBucket(conn.bucketName);
    let reply;
    if (!bucket) reply = 'SERVER_ERROR no bucket';
    else if (data.length > MAX_VALUE) reply = 'SERVER_ERROR object too large for cache';
    else if (this.hooks.take('tmpfailText')) reply = 'SERVER_ERROR temporary failure';
    else if (p.cmd === 'cas') {
      const r = this.storeDoc(bucket, 'set', p.key, data, p.flags, p.expiry, p.cas);
      reply = r.status === ST.OK ? 'STORED' : r.status === ST.NOT_FOUND ? 'NOT_FOUND' : 'EXISTS';
    } else {
      const r = this.storeDoc(bucket, p.cmd, p.key, data, p.flags, p.expiry, 0n);
      reply = r.status === ST.OK ? 'STORED' : 'NOT_STORED';
    }
    if (!p.noreply) this.textReply(conn, reply);
  }

  // ---- listeners --------------------------------------------------------------------

  listen(port, host, onConnection) {
    const server = net.createServer(onConnection);
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, host, () => {
        server.removeListener('error', reject);
        server.on('error', (e) => process.stderr.write(`kv listener on ${port}: ${e.message}\n`));
        resolve(server);
      });
    });
  }

  async openProxy(bucket, host) {
    if (!bucket.proxyPort || this.proxies.has(bucket.name)) return;
    const server = await this.listen(bucket.proxyPort, host, (socket) => this.onTextConnection(socket, bucket.name));
    this.proxies.set(bucket.name, server);
  }

  closeProxy(bucket) {
    const server = this.proxies.get(bucket.name);
    if (!server) return;
    this.proxies.delete(bucket.name);
    server.close();
  }

  // ports: the data port of each node, in node order.
  async start(host, ports) {
    for (const [node, port] of ports.entries()) {
      this.servers.push(await this.listen(port, host, (socket) => {
        // The binary protocol's first byte is its magic; anything else is a line of text.
        socket.once('data', (chunk) => {
          if (chunk[0] === REQ_MAGIC) {
            this.onBinaryConnection(socket, node, port);
            socket.emit('data', chunk);
          } else {
            this.onTextConnection(socket, null, chunk);
          }
        });
        socket.on('error', () => {});
      }));
    }
    for (const bucket of this.store.buckets.values()) await this.openProxy(bucket, host);
    this.store.on('bucket-created', (bucket) => {
      this.openProxy(bucket, host).catch((e) => process.stderr.write(`proxy port ${bucket.proxyPort}: ${e.message}\n`));
    });
    this.store.on('bucket-deleted', (bucket) => this.closeProxy(bucket));
    return this;
  }
}

function startKv(store, { host = '127.0.0.1', ports, log, idleTimeoutMs }) {
  return new KvServer(store, log, idleTimeoutMs).start(host, ports);
}

function parseArgs(argv) {
  const opts = { buckets: [], kvPorts: [], vbuckets: 0 };
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--kv-port') opts.kvPorts.push(Number(next()));
    else if (a === '--idle-timeout-ms') opts.idleTimeoutMs = Number(next());
    else if (a === '--log-requests') opts.logRequests = true;
    else if (a === '--vbuckets') opts.vbuckets = Number(next());
    else if (a === '--bucket') {
      const [name, password = '', proxyPort = '0'] = next().split(':');
      opts.buckets.push({ name, password, proxyPort: Number(proxyPort) || 0 });
    } else throw new Error(`unknown argument ${a}`);
  }
  if (!opts.kvPorts.length) throw new Error('--kv-port is required');
  return opts;
}

if (require.main === module) {
  let opts;
  try {
    opts = parseArgs(process.argv);
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  const { Store } = require('./store.js');
  const store = new Store({ nodes: opts.kvPorts.length, vbuckets: opts.vbuckets });
  for (const b of opts.buckets) {
    store.createBucket({ name: b.name, authType: b.proxyPort ? 'none' : 'sasl', saslPassword: b.password, proxyPort: b.proxyPort });
  }
  const log = opts.logRequests ? (line) => process.stdout.write(`${line}\n`) : undefined;
  startKv(store, { host: '127.0.0.1', ports: opts.kvPorts, log, idleTimeoutMs: opts.idleTimeoutMs }).then(() => process.stdout.write('ready\n')).catch((e) => {
    process.stderr.write(`${e.stack || e}\n`);
    process.exit(1);
  });
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}

module.exports = { startKv, KvServer };
