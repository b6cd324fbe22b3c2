#!/usr/bin/env node
// A MongoDB wire-protocol test server: OP_MSG (with document sequences) and the
// OP_QUERY handshake, SCRAM-SHA-1/SCRAM-SHA-256, and the commands Kelvara sends,
// over an in-memory store that keeps every BSON type as it was written.
//
//   node tests/peers/mongo/server.js --port N [--auth user:pw] [--version X]
//
// Listens on 127.0.0.1 only.
'use strict';

const net = require('net');
const crypto = require('crypto');
const path = require('path');
const { BSON, Int32, Double, Long, ObjectId, Binary, Timestamp, Decimal128, UUID } = require('bson');
const mingo = require('mingo');
const store = require('./store');

// ---------------------------------------------------------------- options
function parseArgs(argv) {
  const o = { port: 27017, auth: null, version: '6.0.0' };
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') o.port = parseInt(argv[++i], 10);
    else if (a === '--auth') o.auth = argv[++i];
    else if (a === '--version') o.version = argv[++i];
    else if (a === '--help') { console.log('server.js --port N [--auth user:pw] [--version X]'); process.exit(0); }
    else { console.error('unknown option ' + a); process.exit(2); }
  }
  return o;
}
const opts = parseArgs(process.argv);
const startTime = Date.now();

// ---------------------------------------------------------------- errors
class CmdError extends Error {
  constructor(code, codeName, msg, extra) { super(msg); this.code = code; this.codeName = codeName; this.extra = extra; }
}
const err = (code, codeName, msg, extra) => new CmdError(code, codeName, msg, extra);

const num = store.num;

// ---------------------------------------------------------------- users & roles
const users = new Map();   // "db.user" -> record
const roles = new Map();   // "db.role" -> user-defined role

function scramCreds(user, pwd) {
  const mk = (algo, password, salt, iter) => {
    const salted = crypto.pbkdf2Sync(password, salt, iter, algo === 'sha1' ? 20 : 32, algo);
    const clientKey = crypto.createHmac(algo, salted).update('Client Key').digest();
    const storedKey = crypto.createHash(algo).update(clientKey).digest();
    const serverKey = crypto.createHmac(algo, salted).update('Server Key').digest();
    return { salt, iter, storedKey, serverKey };
  };
  const md5pw = crypto.createHash('md5').update(`${user}:mongo:${pwd}`).digest('hex');
  return {
    'MONGODB-CR': md5pw,
    'SCRAM-SHA-1': mk('sha1', md5pw, crypto.randomBytes(16), 4096),
    'SCRAM-SHA-256': mk('sha256', pwd.normalize('NFKC'), crypto.randomBytes(28), 4096),
  };
}

function normRoles(list, db) {
  return (list || []).map(r => typeof r === 'string' ? { role: r, db } : { role: String(r.role), db: String(r.db) });
}

const BUILTIN = {
  read: ['changeStream', 'collStats', 'dbHash', 'dbStats', 'find', 'killCursors', 'listCollections', 'listIndexes'],
  readWrite: ['changeStream', 'collStats', 'convertToCapped', 'createCollection', 'createIndex', 'dbHash', 'dbStats',
    'dropCollection', 'dropIndex', 'find', 'insert', 'killCursors', 'listCollections', 'listIndexes', 'remove',
    'renameCollectionSameDB', 'update'],
  dbAdmin: ['bypassDocumentValidation', 'collMod', 'collStats', 'compact', 'convertToCapped', 'createCollection',
    'createIndex', 'dbStats', 'dropCollection', 'dropDatabase', 'dropIndex', 'enableProfiler', 'listCollections',
    'listIndexes', 'planCacheIndexFilter', 'reIndex', 'renameCollectionSameDB', 'storageDetails', 'validate'],
  userAdmin: ['changeCustomData', 'changePassword', 'createRole', 'createUser', 'dropRole', 'dropUser', 'grantRole',
    'revokeRole', 'setAuthenticationRestriction', 'viewRole', 'viewUser'],
  dbOwner: null, clusterAdmin: ['addShard', 'listDatabases', 'serverStatus', 'shutdown', 'top'],
  clusterMonitor: ['listDatabases', 'serverStatus', 'top'], hostManager: ['shutdown', 'killop'],
  backup: ['find', 'listCollections', 'listIndexes'], restore: ['insert', 'createCollection', 'createIndex'],
  readAnyDatabase: null, readWriteAnyDatabase: null, userAdminAnyDatabase: null, dbAdminAnyDatabase: null, root: null,
};
const ANY_DB_ROLES = { readAnyDatabase: 'read', readWriteAnyDatabase: 'readWrite', userAdminAnyDatabase: 'userAdmin', dbAdminAnyDatabase: 'dbAdmin' };

function builtinRole(name, db) {
  if (!(name in BUILTIN)) return null;
  if ((name in ANY_DB_ROLES || name === 'root' || name.startsWith('cluster') || name === 'hostManager' || name === 'backup' || name === 'restore') && db !== 'admin') return null;
  let privileges;
  if (name === 'dbOwner') {
    const acts = [...new Set([...BUILTIN.readWrite, ...BUILTIN.dbAdmin, ...BUILTIN.userAdmin])].sort();
    privileges = [{ resource: { db, collection: '' }, actions: acts }];
  } else if (name in ANY_DB_ROLES) {
    privileges = [{ resource: { db: '', collection: '' }, actions: BUILTIN[ANY_DB_ROLES[name]] },
      { resource: { cluster: true }, actions: ['listDatabases'] }];
  } else if (name === 'root') {
    privileges = [{ resource: { db: '', collection: '' }, actions: [...new Set([...BUILTIN.readWrite, ...BUILTIN.dbAdmin, ...BUILTIN.userAdmin])].sort() },
      { resource: { cluster: true }, actions: BUILTIN.clusterAdmin }];
  } else if (name.startsWith('cluster') || name === 'hostManager') {
    privileges = [{ resource: { cluster: true }, actions: BUILTIN[name] }];
  } else {
    privileges = [{ resource: { db, collection: '' }, actions: BUILTIN[name] }];
  }
  return { role: name, db, isBuiltin: true, roles: [], inheritedRoles: [], privileges, inheritedPrivileges: privileges };
}

function findRole(name, db) {
  return roles.get(`${db}.${name}`) || builtinRole(name, db);
}
function roleExistsOrThrow(r) {
  if (!findRole(r.role, r.db)) throw err(31, 'RoleNotFound', `Could not find role: ${r.role}@${r.db}`);
}
function userOrThrow(name, db) {
  const u = users.get(`${db}.${name}`);
  if (!u) throw err(11, 'UserNotFound', `Could not find user "${name}" for db "${db}"`);
  return u;
}

function createUser(name, db, pwd, roleList, customData, mechanisms) {
  if (!name) throw err(2, 'BadValue', 'User document needs \'user\' field to be non-empty');
  if (users.has(`${db}.${name}`)) throw err(51003, 'Location51003', `User "${name}@${db}" already exists`);
  const rl = normRoles(roleList, db);
  rl.forEach(roleExistsOrThrow);
  const u = { _id: `${db}.${name}`, userId: new UUID(), user: name, db, roles: rl, creds: pwd != null ? scramCreds(name, String(pwd)) : null,
    mechanisms: mechanisms || ['SCRAM-SHA-1', 'SCRAM-SHA-256'] };
  if (customData !== undefined) u.customData = customData;
  users.set(u._id, u);
  return u;
}

function userView(u, showCreds) {
  const v = { _id: u._id, userId: u.userId, user: u.user, db: u.db };
  if (u.customData !== undefined) v.customData = u.customData;
  v.roles = u.roles.map(r => ({ role: r.role, db: r.db }));
  v.mechanisms = u.mechanisms;
  if (showCreds && u.creds) {
    v.credentials = {};
    for (const [m, c] of Object.entries(u.creds)) {
      if (m === 'MONGODB-CR') continue;
      v.credentials[m] = { iterationCount: c.iter, salt: c.salt.toString('base64'), storedKey: c.storedKey.toString('base64'), serverKey: c.serverKey.toString('base64') };
    }
  }
  return v;
}

function roleView(r, showPrivileges) {
  const v = { _id: `${r.db}.${r.role}`, role: r.role, db: r.db, isBuiltin: !!r.isBuiltin, roles: r.roles.map(x => ({ role: x.role, db: x.db })) };
  const inherited = [];
  const inheritedPrivs = [...r.privileges];
  const seen = new Set();
  const walk = (list) => {
    for (const x of list) {
      const key = `${x.db}.${x.role}`;
      if (seen.has(key)) continue;
      seen.add(key);
      inherited.push({ role: x.role, db: x.db });
      const rr = findRole(x.role, x.db);
      if (rr) { inheritedPrivs.push(...rr.privileges); walk(rr.roles); }
    }
  };
  walk(r.roles);
  v.inheritedRoles = inherited;
  if (showPrivileges) { v.privileges = r.privileges; v.inheritedPrivileges = inheritedPrivs; }
  return v;
}

function normPrivileges(list) {
  return (list || []).map(p => {
    const res = {};
    if (p.resource && p.resource.cluster) res.cluster = true;
    else { res.db = String((p.resource || {}).db ?? ''); res.collection = String((p.resource || {}).collection ?? ''); }
    return { resource: res, actions: (p.actions || []).map(String) };
  });
}

if (opts.auth) {
  const i = opts.auth.indexOf(':');
  if (i < 1) { console.error('--auth needs user:password'); process.exit(2); }
  createUser(opts.auth.slice(0, i), 'admin', opts.auth.slice(i + 1), [{ role: 'root', db: 'admin' }]);
}

// ---------------------------------------------------------------- version
function versionInfo() {
  const parts = opts.version.split(/[.\-]/).map(x => parseInt(x, 10)).filter(x => !Number.isNaN(x));
  while (parts.length < 3) parts.push(0);
  return { version: opts.version, versionArray: [parts[0], parts[1], parts[2], 0].map(x => new Int32(x)), major: parts[0] };
}
// What the store evaluates and the order it applies updates in follow the version.
store.setServerVersion(...versionInfo().versionArray.slice(0, 2).map(Number));
// Every client in use needs OP_MSG (wire version 6 or later), so the wire range
// stays modern whatever version text the server reports.
function maxWireVersion() {
  const v = versionInfo();
  return v.major >= 8 ? 25 : v.major >= 7 ? 21 : 17;
}

// ---------------------------------------------------------------- cursors
const cursors = new Map();
let nextCursorId = 1000n;
// A cursor's documents, taken a batch at a time from an array or from a
// source that finds them as asked (next() gives undefined after the last).
// One document is looked at ahead, to tell whether any are left.
class Batches {
  constructor(docs) {
    if (Array.isArray(docs)) { let at = 0; this.source = { next: () => (at < docs.length ? docs[at++] : undefined) }; }
    else this.source = docs;
    this.ahead = this.source.next();
  }
  get done() { return this.ahead === undefined; }
  // Up to n documents; like the real server, a batch holds at most 16 MiB of
  // them (and at least one) unless capped is false.
  take(n, capped = true) {
    const out = [];
    let total = 0;
    while (out.length < n && this.ahead !== undefined) {
      total += capped ? BSON.calculateObjectSize(this.ahead) : 0;
      if (out.length > 0 && total > 16 * 1024 * 1024) break;
      out.push(this.ahead);
      this.ahead = this.source.next();
    }
    return out;
  }
}
function makeCursor(ns, docs, batchSize, firstKey = 'firstBatch') {
  const bs = batchSize == null ? 101 : num(batchSize);
  const batches = new Batches(docs);
  const first = batches.take(bs > 0 ? bs : (firstKey === 'firstBatch' && batchSize != null ? 0 : 101));
  let id = Long.ZERO;
  if (!batches.done) {
    nextCursorId += 1n;
    id = Long.fromBigInt(nextCursorId);
    cursors.set(id.toString(), { ns, batches });
  }
  return { cursor: { [firstKey]: first, id, ns }, ok: 1 };
}

// ---------------------------------------------------------------- commands
const collName = (cmd, key) => {
  const v = cmd[key];
  if (typeof v !== 'string') throw err(73, 'InvalidNamespace', `collection name has invalid type ${v === undefined ? 'missing' : typeof v}`);
  return v;
};

function writeErrorReply(n, errors, extra) {
  const r = { n, ...extra };
  if (errors.length) r.writeErrors = errors;
  r.ok = 1;
  return r;
}

const commands = {};
const noAuthNeeded = new Set(['hello', 'ismaster', 'ismaster', 'buildinfo', 'saslstart', 'saslcontinue', 'ping',
  'getnonce', 'authenticate', 'logout', 'endsessions', 'whatsmyuri', 'connectionstatus']);

commands.hello = (cmd, db, conn) => {
  const r = {
    helloOk: true, isWritablePrimary: true, ismaster: true, topologyVersion: { processId: processObjectId, counter: Long.ZERO },
    maxBsonObjectSize: 16777216, maxMessageSizeBytes: 48000000, maxWriteBatchSize: 100000,
    localTime: new Date(), logicalSessionTimeoutMinutes: 30, connectionId: conn.id,
    minWireVersion: 0, maxWireVersion: maxWireVersion(), readOnly: false,
  };
  if (typeof cmd.saslSupportedMechs === 'string') {
    const u = users.get(cmd.saslSupportedMechs);
    if (u && u.creds) r.saslSupportedMechs = u.mechanisms;
  }
  r.ok = 1;
  return r;
};
commands.ismaster = commands.hello;
commands.ping = () => ({ ok: 1 });
commands.endsessions = () => ({ ok: 1 });
commands.logout = (cmd, db, conn) => { conn.authenticated = false; return { ok: 1 }; };
commands.whatsmyuri = (cmd, db, conn) => ({ you: conn.remote, ok: 1 });
commands.buildinfo = () => {
  const v = versionInfo();
  return { version: v.version, gitVersion: '0000000000000000000000000000000000000000', modules: [], allocator: 'system',
    javascriptEngine: 'none', sysInfo: 'deprecated', versionArray: v.versionArray, bits: 64, debug: false,
    maxBsonObjectSize: 16777216, storageEngines: ['memory'], ok: 1 };
};
commands.connectionstatus = (cmd, db, conn) => ({
  authInfo: { authenticatedUsers: conn.authenticated ? [{ user: conn.user, db: conn.userDb }] : [], authenticatedUserRoles: [] }, ok: 1 });
commands.getparameter = (cmd) => {
  if (cmd.featureCompatibilityVersion !== undefined) {
    const v = versionInfo();
    return { featureCompatibilityVersion: { version: `${v.versionArray[0]}.${v.versionArray[1]}` }, ok: 1 };
  }
  return { ok: 1 };
};
commands.getcmdlineopts = () => ({ argv: ['mongod'], parsed: {}, ok: 1 });
commands.getlog = (cmd) => ({ totalLinesWritten: 0, log: [], ok: 1 });
commands.hostinfo = () => ({ system: { hostname: '127.0.0.1', cpuArch: process.arch }, os: { type: process.platform }, ok: 1 });
// serverStatus.opcounters, as mongod counts them: documents of insert commands,
// statements of update and delete commands, finds, getMores and other commands.
const opcounters = { insert: 0, query: 0, update: 0, delete: 0, getmore: 0, command: 0 };
function countOp(name, cmd) {
  switch (name) {
    case 'insert': opcounters.insert += (cmd.documents || []).length; break;
    case 'update': opcounters.update += (cmd.updates || []).length; break;
    case 'delete': opcounters.delete += (cmd.deletes || []).length; break;
    case 'find': opcounters.query++; break;
    case 'getmore': opcounters.getmore++; break;
    default: opcounters.command++;
  }
}
commands.serverstatus = (cmd, db, conn) => ({
  host: '127.0.0.1', version: opts.version, process: 'mongod', pid: Long.fromNumber(process.pid),
  uptime: (Date.now() - startTime) / 1000, uptimeMillis: Long.fromNumber(Date.now() - startTime), localTime: new Date(),
  connections: { current: new Int32(openConnections), available: new Int32(1000), totalCreated: new Int32(connectionCounter) },
  mem: { bits: 64, resident: Math.round(process.memoryUsage().rss / 1048576), virtual: 0 },
  opcounters: Object.fromEntries(Object.entries(opcounters).map(([k, v]) => [k, Long.fromNumber(v)])),
  metrics: { queryExecutor: { scannedObjects: Long.fromNumber(store.queryStats.scannedObjects) } }, ok: 1,
});
commands.listcommands = () => {
  const c = {};
  for (const name of Object.keys(publicNames).sort()) {
    c[publicNames[name]] = { help: `The ${publicNames[name]} command.`, requiresAuth: !noAuthNeeded.has(name), secondaryOk: true, adminOnly: adminOnly.has(name), apiVersions: [], deprecatedApiVersions: [] };
  }
  return { commands: c, ok: 1 };
};

// SCRAM
function parseScram(s) {
  const o = {};
  for (const part of s.split(',')) { const i = part.indexOf('='); if (i > 0) o[part.slice(0, i)] = part.slice(i + 1); }
  return o;
}
const authFailed = () => err(18, 'AuthenticationFailed', 'Authentication failed.');
commands.saslstart = (cmd, db, conn) => {
  const mech = String(cmd.mechanism || '');
  if (mech !== 'SCRAM-SHA-1' && mech !== 'SCRAM-SHA-256') {
    throw err(2, 'BadValue', `Received authentication for mechanism ${mech} which is unknown or not enabled`);
  }
  const payload = Buffer.from(cmd.payload.buffer ?? cmd.payload).toString('utf8');
  const m = /^[nyp][^,]*,[^,]*,(.*)$/.exec(payload);
  if (!m) throw authFailed();
  const bare = m[1];
  const f = parseScram(bare);
  const name = (f.n || '').replace(/=2C/g, ',').replace(/=3D/g, '=');
  const u = users.get(`${db}.${name}`);
  if (!u || !u.creds || !u.mechanisms.includes(mech)) throw authFailed();
  const c = u.creds[mech];
  const nonce = f.r + crypto.randomBytes(18).toString('base64');
  const serverFirst = `r=${nonce},s=${c.salt.toString('base64')},i=${c.iter}`;
  conn.sasl = { mech, user: u, bare, serverFirst, nonce, step: 1, skipEmpty: !!(cmd.options && cmd.options.skipEmptyExchange) };
  return { conversationId: new Int32(1), done: false, payload: new Binary(Buffer.from(serverFirst)), ok: 1 };
};
commands.saslcontinue = (cmd, db, conn) => {
  const s = conn.sasl;
  if (!s) throw err(17, 'ProtocolError', 'No SASL session state found');
  const payload = Buffer.from(cmd.payload.buffer ?? cmd.payload).toString('utf8');
  if (s.step === 2) {
    conn.sasl = null;
    return { conversationId: new Int32(1), done: true, payload: new Binary(Buffer.alloc(0)), ok: 1 };
  }
  const f = parseScram(payload);
  const algo = s.mech === 'SCRAM-SHA-1' ? 'sha1' : 'sha256';
  const c = s.user.creds[s.mech];
  const withoutProof = payload.slice(0, payload.lastIndexOf(',p='));
  if (f.r !== s.nonce || !f.p) { conn.sasl = null; throw authFailed(); }
  const authMessage = `${s.bare},${s.serverFirst},${withoutProof}`;
  const clientSig = crypto.createHmac(algo, c.storedKey).update(authMessage).digest();
  const proof = Buffer.from(f.p, 'base64');
  if (proof.length !== clientSig.length) { conn.sasl = null; throw authFailed(); }
  const clientKey = Buffer.alloc(proof.length);
  for (let i = 0; i < proof.length; i++) clientKey[i] = proof[i] ^ clientSig[i];
  const stored = crypto.createHash(algo).update(clientKey).digest();
  if (!crypto.timingSafeEqual(stored, c.storedKey)) { conn.sasl = null; throw authFailed(); }
  const serverSig = crypto.createHmac(algo, c.serverKey).update(authMessage).digest('base64');
  conn.authenticated = true; conn.user = s.user.user; conn.userDb = s.user.db;
  const done = s.skipEmpty;
  if (done) conn.sasl = null; else s.step = 2;
  return { conversationId: new Int32(1), done, payload: new Binary(Buffer.from(`v=${serverSig}`)), ok: 1 };
};

// The nonce scheme of servers before 3.0 (MONGODB-CR); later servers refuse it.
commands.getnonce = (cmd, db, conn) => {
  conn.nonce = crypto.randomBytes(8).toString('hex');
  return { nonce: conn.nonce, ok: 1 };
};
commands.authenticate = (cmd, db, conn) => {
  const mech = cmd.mechanism === undefined ? 'MONGODB-CR' : String(cmd.mechanism);
  if (mech !== 'MONGODB-CR') throw err(2, 'BadValue', `Unsupported mechanism ${mech} on authenticate command`);
  if (versionInfo().major >= 3) throw authFailed();
  const nonce = conn.nonce; conn.nonce = null;
  const u = users.get(`${db}.${cmd.user}`);
  if (!u || !u.creds || !nonce || String(cmd.nonce) !== nonce) throw authFailed();
  const key = crypto.createHash('md5').update(nonce + u.user + u.creds['MONGODB-CR']).digest('hex');
  if (String(cmd.key) !== key) throw authFailed();
  conn.authenticated = true; conn.user = u.user; conn.userDb = u.db;
  return { dbname: db, user: u.user, ok: 1 };
};

// CRUD
commands.insert = (cmd, db) => {
  const name = collName(cmd, 'insert');
  const docs = cmd.documents || [];
  const ordered = cmd.ordered !== false;
  const coll = store.getOrCreate(db, name);
  let n = 0; const errors = [];
  docs.forEach((d, i) => {
    if (ordered && errors.length) return;
    try { coll.insert(d); n++; } catch (e) { errors.push(writeError(i, e)); }
  });
  return writeErrorReply(n, errors);
};
function writeError(index, e) {
  if (e instanceof CmdError || e instanceof store.StoreError) return { index, code: e.code, errmsg: e.message, ...(e.extra || {}) };
  return { index, code: 2, errmsg: String(e.message || e) };
}

function findDocs(db, name, cmd, lazily = false) {
  const coll = store.get(db, name);
  if (!coll) return [];
  const options = { sort: cmd.sort, skip: cmd.skip, limit: cmd.limit, projection: cmd.projection };
  return lazily ? coll.findLazily(cmd.filter || {}, options) : coll.find(cmd.filter || {}, options);
}

commands.find = (cmd, db) => {
  const name = collName(cmd, 'find');
  let docs;
  if (name === 'system.namespaces') docs = store.namespaces(db);
  else docs = findDocs(db, name, cmd, true);
  let limit = cmd.limit != null ? num(cmd.limit) : 0;
  let bs = cmd.batchSize;
  if (cmd.singleBatch && limit === 0) limit = bs != null ? num(bs) : 0;
  if (limit < 0) { limit = -limit; bs = limit; }
  if (cmd.singleBatch || (limit > 0 && limit <= (bs == null ? 101 : num(bs)))) {
    return { cursor: { firstBatch: new Batches(docs).take(Infinity, false), id: Long.ZERO, ns: `${db}.${name}` }, ok: 1 };
  }
  return makeCursor(`${db}.${name}`, docs, bs);
};

commands.getmore = (cmd, db) => {
  const id = cmd.getMore;
  const key = (id instanceof Long ? id : Long.fromNumber(num(id))).toString();
  const c = cursors.get(key);
  if (!c) throw err(43, 'CursorNotFound', `cursor id ${key} not found`);
  const batch = c.batches.take(cmd.batchSize != null && num(cmd.batchSize) > 0 ? num(cmd.batchSize) : Infinity);
  let outId = Long.fromString(key);
  if (c.batches.done) { cursors.delete(key); outId = Long.ZERO; }
  return { cursor: { nextBatch: batch, id: outId, ns: c.ns }, ok: 1 };
};

commands.killcursors = (cmd) => {
  const killed = []; const notFound = [];
  for (const id of cmd.cursors || []) {
    const key = (id instanceof Long ? id : Long.fromNumber(num(id))).toString();
    if (cursors.delete(key)) killed.push(id); else notFound.push(id);
  }
  return { cursorsKilled: killed, cursorsNotFound: notFound, cursorsAlive: [], cursorsUnknown: [], ok: 1 };
};

commands.count = (cmd, db) => {
  const name = collName(cmd, 'count');
  const coll = store.get(db, name);
  if (!coll) return { n: 0, ok: 1 };
  let n = coll.find(cmd.query || {}, {}).length;
  if (cmd.skip) n = Math.max(0, n - num(cmd.skip));
  if (cmd.limit && num(cmd.limit) !== 0) n = Math.min(n, Math.abs(num(cmd.limit)));
  return { n, ok: 1 };
};

commands.distinct = (cmd, db) => {
  const name = collName(cmd, 'distinct');
  if (typeof cmd.key !== 'string') throw err(14, 'TypeMismatch', "BSON field 'distinct.key' is missing but a required field");
  const coll = store.get(db, name);
  return { values: coll ? coll.distinct(cmd.key, cmd.query || {}) : [], ok: 1 };
};

commands.update = (cmd, db) => {
  const name = collName(cmd, 'update');
  const ordered = cmd.ordered !== false;
  const coll = store.getOrCreate(db, name);
  let n = 0, nModified = 0; const upserted = []; const errors = [];
  (cmd.updates || []).forEach((u, i) => {
    if (ordered && errors.length) return;
    try {
      const r = coll.update(u.q || {}, u.u, { multi: !!u.multi, upsert: !!u.upsert, arrayFilters: u.arrayFilters });
      n += r.n; nModified += r.modified;
      if (r.upsertedId !== undefined) upserted.push({ index: i, _id: r.upsertedId });
    } catch (e) { errors.push(writeError(i, e)); }
  });
  const extra = { nModified };
  if (upserted.length) extra.upserted = upserted;
  return writeErrorReply(n, errors, extra);
};

commands.delete = (cmd, db) => {
  const name = collName(cmd, 'delete');
  const coll = store.get(db, name);
  let n = 0; const errors = [];
  (cmd.deletes || []).forEach((d, i) => {
    try { if (coll) n += coll.remove(d.q || {}, num(d.limit || 0) === 1); } catch (e) { errors.push(writeError(i, e)); }
  });
  return writeErrorReply(n, errors);
};

commands.findandmodify = (cmd, db) => {
  const name = cmd.findAndModify ?? cmd.findandmodify;
  if (typeof name !== 'string') throw err(73, 'InvalidNamespace', 'collection name has invalid type');
  const coll = store.getOrCreate(db, name);
  const r = coll.findAndModify(cmd.query || {}, {
    sort: cmd.sort, remove: !!cmd.remove, update: cmd.update, upsert: !!cmd.upsert, returnNew: !!cmd.new, fields: cmd.fields,
  });
  const le = { n: r.n };
  if (!cmd.remove) le.updatedExisting = r.updatedExisting;
  if (r.upsertedId !== undefined) le.upserted = r.upsertedId;
  return { lastErrorObject: le, value: r.value === undefined ? null : r.value, ok: 1 };
};

commands.aggregate = (cmd, db) => {
  const name = cmd.aggregate;
  if (!Array.isArray(cmd.pipeline)) throw err(14, 'TypeMismatch', "'pipeline' option must be specified as an array");
  let docs;
  if (name === 1 || (name && name.valueOf && name.valueOf() === 1)) docs = [];
  else {
    const coll = store.get(db, String(name));
    docs = coll ? coll.aggregate(cmd.pipeline) : store.aggregateOver([], cmd.pipeline);
  }
  const bs = cmd.cursor && cmd.cursor.batchSize != null ? cmd.cursor.batchSize : undefined;
  return makeCursor(`${db}.${name}`, docs, bs);
};

// databases and collections
commands.listdatabases = (cmd, db) => {
  const names = new Set(store.databaseNames());
  names.add('admin'); names.add('config'); names.add('local');
  let list = [...names].sort().map(n => ({ name: n, sizeOnDisk: store.dbSize(n), empty: store.dbSize(n) === 0 }));
  if (cmd.filter) { const q = new mingo.Query(store.toView(cmd.filter)); list = list.filter(d => q.test(d)); }
  if (cmd.nameOnly) return { databases: list.map(d => ({ name: d.name })), ok: 1 };
  return { databases: list, totalSize: list.reduce((a, d) => a + d.sizeOnDisk, 0), totalSizeMb: 0, ok: 1 };
};

commands.listcollections = (cmd, db) => {
  let list = store.collectionNames(db).map(n => ({
    name: n, type: 'collection', options: store.get(db, n).options,
    info: { readOnly: false, uuid: store.get(db, n).uuid }, idIndex: { v: new Int32(2), key: { _id: new Int32(1) }, name: '_id_' },
  }));
  if (cmd.filter) { const q = new mingo.Query(store.toView(cmd.filter)); list = list.filter(d => q.test(store.toView(d))); }
  if (cmd.nameOnly) list = list.map(d => ({ name: d.name, type: d.type }));
  return makeCursor(`${db}.$cmd.listCollections`, list, cmd.cursor && cmd.cursor.batchSize);
};

commands.create = (cmd, db) => {
  const name = collName(cmd, 'create');
  store.checkName(db, name);
  if (store.get(db, name)) throw err(48, 'NamespaceExists', `Collection ${db}.${name} already exists.`);
  const options = {};
  for (const k of ['capped', 'size', 'max', 'validator', 'validationLevel', 'validationAction']) if (cmd[k] !== undefined) options[k] = cmd[k];
  store.getOrCreate(db, name, options);
  return { ok: 1 };
};

commands.drop = (cmd, db) => {
  const name = collName(cmd, 'drop');
  const c = store.get(db, name);
  if (!c) throw err(26, 'NamespaceNotFound', 'ns not found');
  const nIndexesWas = c.indexes.length;
  store.drop(db, name);
  return { nIndexesWas, ns: `${db}.${name}`, ok: 1 };
};

commands.dropdatabase = (cmd, db) => { store.dropDatabase(db); return { dropped: db, ok: 1 }; };

commands.renamecollection = (cmd, db) => {
  if (db !== 'admin') throw err(13, 'Unauthorized', 'renameCollection may only be run against the admin database.');
  const from = String(cmd.renameCollection), to = String(cmd.to);
  const split = (ns) => { const i = ns.indexOf('.'); if (i <= 0) throw err(73, 'InvalidNamespace', `Invalid namespace specified '${ns}'`); return [ns.slice(0, i), ns.slice(i + 1)]; };
  const [fdb, fcol] = split(from); const [tdb, tcol] = split(to);
  store.rename(fdb, fcol, tdb, tcol, !!cmd.dropTarget);
  return { ok: 1 };
};

commands.createindexes = (cmd, db) => {
  const name = collName(cmd, 'createIndexes');
  const existed = !!store.get(db, name);
  const coll = store.getOrCreate(db, name);
  const before = coll.indexes.length;
  for (const definition of cmd.indexes || []) coll.createIndex(definition);
  return { numIndexesBefore: before, numIndexesAfter: coll.indexes.length, createdCollectionAutomatically: !existed, ok: 1 };
};

commands.listindexes = (cmd, db) => {
  const name = collName(cmd, 'listIndexes');
  const coll = store.get(db, name);
  if (!coll) throw err(26, 'NamespaceNotFound', `ns does not exist: ${db}.${name}`);
  return makeCursor(`${db}.${name}`, coll.indexes.map(i => i.definition), cmd.cursor && cmd.cursor.batchSize);
};

commands.dropindexes = (cmd, db) => {
  const name = collName(cmd, 'dropIndexes');
  const coll = store.get(db, name);
  if (!coll) throw err(26, 'NamespaceNotFound', `ns not found ${db}.${name}`);
  const nIndexesWas = coll.indexes.length;
  coll.dropIndex(cmd.index);
  return { nIndexesWas, ok: 1 };
};
commands.deleteindexes = commands.dropindexes;

commands.dbstats = (cmd, db) => {
  const names = store.collectionNames(db);
  let objects = 0, dataSize = 0, indexes = 0;
  for (const n of names) { const c = store.get(db, n); objects += c.docs.length; dataSize += c.size(); indexes += c.indexes.length; }
  return { db, collections: new Int32(names.length), views: new Int32(0), objects: Long.fromNumber(objects),
    avgObjSize: objects ? dataSize / objects : 0, dataSize: new Double(dataSize), storageSize: new Double(dataSize),
    indexes: new Int32(indexes), indexSize: new Double(indexes * 4096), totalSize: new Double(dataSize + indexes * 4096),
    scaleFactor: new Double(1), fsUsedSize: new Double(0), fsTotalSize: new Double(0), ok: 1 };
};

commands.collstats = (cmd, db) => {
  const name = collName(cmd, 'collStats');
  const c = store.get(db, name);
  if (!c) throw err(26, 'NamespaceNotFound', `Collection [${db}.${name}] not found.`);
  const size = c.size(); const indexSizes = {};
  for (const i of c.indexes) indexSizes[i.definition.name] = new Int32(4096);
  return { ns: `${db}.${name}`, size: new Int32(size), count: new Int32(c.docs.length), avgObjSize: new Int32(c.docs.length ? Math.floor(size / c.docs.length) : 0),
    storageSize: new Int32(size), capped: !!c.options.capped, nindexes: new Int32(c.indexes.length),
    totalIndexSize: new Int32(c.indexes.length * 4096), indexSizes, ok: 1 };
};

commands.filemd5 = (cmd, db) => {
  const root = typeof cmd.root === 'string' ? cmd.root : 'fs';
  const chunks = store.get(db, `${root}.chunks`);
  const docs = chunks ? chunks.find({ files_id: cmd.filemd5 }, { sort: { n: 1 } }) : [];
  const h = crypto.createHash('md5');
  docs.forEach((d, i) => {
    if (num(d.n) !== i) throw err(19, 'InvalidBSON', `chunk number ${i} is missing from the chunks of the file`);
    const data = d.data;
    if (!(data instanceof Binary)) throw err(2, 'BadValue', 'chunk data is not binary');
    h.update(Buffer.from(data.buffer.subarray(0, data.position)));
  });
  return { numChunks: new Int32(docs.length), md5: h.digest('hex'), ok: 1 };
};

// users and roles
// What the server refuses before it makes a user: a password is required except
// on "$external" (whose users log in elsewhere) and refused there, and so are
// the roles (an empty array will do).  From 4.7 the command is read by its IDL
// description, which names a missing "roles" first; before, the password came first.
function idlUserCommands() {
  const [major, minor] = versionInfo().versionArray.map(Number);
  return major > 4 || (major === 4 && minor >= 7);
}
commands.createuser = (cmd, db) => {
  const idl = idlUserCommands();
  if (idl && cmd.roles === undefined) throw err(40414, 'Location40414', "BSON field 'createUser.roles' is missing but a required field");
  if (db === 'local') throw err(2, 'BadValue', 'Cannot create users in the local database');
  if (cmd.pwd === undefined && db !== '$external') {
    throw err(2, 'BadValue', "Must provide a 'pwd' field for all user documents, except those with '$external' as the user's source db");
  }
  if (cmd.pwd !== undefined && db === '$external') {
    throw err(2, 'BadValue', "Cannot set the password for users defined on the '$external' database");
  }
  if (!idl && cmd.roles === undefined) throw err(2, 'BadValue', '"createUser" command requires a "roles" array');
  createUser(String(cmd.createUser), db, cmd.pwd, cmd.roles, cmd.customData, cmd.mechanisms);
  return { ok: 1 };
};
commands.updateuser = (cmd, db) => {
  const u = userOrThrow(String(cmd.updateUser), db);
  if (cmd.roles !== undefined) { const rl = normRoles(cmd.roles, db); rl.forEach(roleExistsOrThrow); u.roles = rl; }
  if (cmd.pwd !== undefined) u.creds = scramCreds(u.user, String(cmd.pwd));
  if (cmd.customData !== undefined) u.customData = cmd.customData;
  return { ok: 1 };
};
commands.dropuser = (cmd, db) => {
  userOrThrow(String(cmd.dropUser), db);
  users.delete(`${db}.${cmd.dropUser}`);
  return { ok: 1 };
};
commands.dropallusersfromdatabase = (cmd, db) => {
  let n = 0;
  for (const [k, u] of users) if (u.db === db) { users.delete(k); n++; }
  return { n, ok: 1 };
};
commands.grantrolestouser = (cmd, db) => {
  const u = userOrThrow(String(cmd.grantRolesToUser), db);
  for (const r of normRoles(cmd.roles, db)) { roleExistsOrThrow(r); if (!u.roles.some(x => x.role === r.role && x.db === r.db)) u.roles.push(r); }
  return { ok: 1 };
};
commands.revokerolesfromuser = (cmd, db) => {
  const u = userOrThrow(String(cmd.revokeRolesFromUser), db);
  for (const r of normRoles(cmd.roles, db)) { roleExistsOrThrow(r); u.roles = u.roles.filter(x => !(x.role === r.role && x.db === r.db)); }
  return { ok: 1 };
};
commands.usersinfo = (cmd, db) => {
  const sel = cmd.usersInfo;
  let list;
  if (sel && typeof sel === 'object' && !Array.isArray(sel) && sel.forAllDBs) list = [...users.values()];
  else if (typeof sel === 'number' || (sel && sel.valueOf && typeof sel.valueOf() === 'number')) list = [...users.values()].filter(u => u.db === db);
  else {
    const wanted = (Array.isArray(sel) ? sel : [sel]).map(s => typeof s === 'string' ? { user: s, db } : { user: String(s.user), db: String(s.db) });
    list = wanted.map(w => users.get(`${w.db}.${w.user}`)).filter(Boolean);
  }
  list.sort((a, b) => a._id < b._id ? -1 : a._id > b._id ? 1 : 0);
  return { users: list.map(u => userView(u, !!cmd.showCredentials)), ok: 1 };
};
commands.createrole = (cmd, db) => {
  const name = String(cmd.createRole);
  if (roles.has(`${db}.${name}`) || builtinRole(name, db)) throw err(51002, 'Location51002', `Role "${name}@${db}" already exists`);
  const rl = normRoles(cmd.roles, db); rl.forEach(roleExistsOrThrow);
  roles.set(`${db}.${name}`, { role: name, db, isBuiltin: false, roles: rl, privileges: normPrivileges(cmd.privileges) });
  return { ok: 1 };
};
function userRoleOrThrow(name, db) {
  const r = roles.get(`${db}.${name}`);
  if (!r) {
    if (builtinRole(name, db)) throw err(2, 'BadValue', `Cannot modify a built-in role: ${name}@${db}`);
    throw err(31, 'RoleNotFound', `Could not find role: ${name}@${db}`);
  }
  return r;
}
commands.droprole = (cmd, db) => {
  userRoleOrThrow(String(cmd.dropRole), db);
  roles.delete(`${db}.${cmd.dropRole}`);
  return { ok: 1 };
};
commands.grantrolestorole = (cmd, db) => {
  const r = userRoleOrThrow(String(cmd.grantRolesToRole), db);
  for (const x of normRoles(cmd.roles, db)) { roleExistsOrThrow(x); if (!r.roles.some(y => y.role === x.role && y.db === x.db)) r.roles.push(x); }
  return { ok: 1 };
};
commands.revokerolesfromrole = (cmd, db) => {
  const r = userRoleOrThrow(String(cmd.revokeRolesFromRole), db);
  for (const x of normRoles(cmd.roles, db)) r.roles = r.roles.filter(y => !(y.role === x.role && y.db === x.db));
  return { ok: 1 };
};
const sameResource = (a, b) => (a.cluster && b.cluster) || (!a.cluster && !b.cluster && a.db === b.db && a.collection === b.collection);
commands.grantprivilegestorole = (cmd, db) => {
  const r = userRoleOrThrow(String(cmd.grantPrivilegesToRole), db);
  for (const p of normPrivileges(cmd.privileges)) {
    const have = r.privileges.find(x => sameResource(x.resource, p.resource));
    if (have) have.actions = [...new Set([...have.actions, ...p.actions])].sort(); else r.privileges.push(p);
  }
  return { ok: 1 };
};
commands.revokeprivilegesfromrole = (cmd, db) => {
  const r = userRoleOrThrow(String(cmd.revokePrivilegesFromRole), db);
  for (const p of normPrivileges(cmd.privileges)) {
    const have = r.privileges.find(x => sameResource(x.resource, p.resource));
    if (have) have.actions = have.actions.filter(a => !p.actions.includes(a));
  }
  r.privileges = r.privileges.filter(x => x.actions.length > 0);
  return { ok: 1 };
};
commands.rolesinfo = (cmd, db) => {
  const sel = cmd.rolesInfo;
  let list = [];
  if (typeof sel === 'number' || (sel && sel.valueOf && typeof sel.valueOf() === 'number')) {
    list = [...roles.values()].filter(r => r.db === db);
    if (cmd.showBuiltinRoles) for (const n of Object.keys(BUILTIN)) { const b = builtinRole(n, db); if (b) list.push(b); }
  } else {
    const wanted = (Array.isArray(sel) ? sel : [sel]).map(s => typeof s === 'string' ? { role: s, db } : { role: String(s.role), db: String(s.db) });
    list = wanted.map(w => findRole(w.role, w.db)).filter(Boolean);
  }
  return { roles: list.map(r => roleView(r, !!cmd.showPrivileges)), ok: 1 };
};

// The "failCommand" fail point, as mongod runs it with test commands enabled,
// "times" times or until "off": with data.errorCode the named commands answer
// with that code and do nothing; with data.writeConcernError alone the named
// commands that take a write concern run as usual and their reply carries that
// document as its "writeConcernError" (what a replication time-out or a primary
// stepping down gives: the writes are applied, the answer is still ok: 1); with
// neither the fail point does nothing.
let failCommand = null;
commands.configurefailpoint = (cmd, db) => {
  if (db !== 'admin') throw err(13, 'Unauthorized', 'configureFailPoint may only be run against the admin database.');
  if (cmd.configureFailPoint !== 'failCommand') throw err(2, 'BadValue', `Unknown fail point: ${cmd.configureFailPoint}`);
  if (cmd.mode === 'off') { failCommand = null; return { count: 0, ok: 1 }; }
  const data = cmd.data || {};
  const names = Array.isArray(data.failCommands) ? data.failCommands.map(String) : [];
  const times = cmd.mode === 'alwaysOn' ? Infinity : Number(cmd.mode && cmd.mode.times);
  if (names.length === 0 || !(times > 0)) throw err(2, 'BadValue', 'failCommand needs data.failCommands and a mode');
  const wce = data.writeConcernError;
  if (wce !== undefined && (wce === null || typeof wce !== 'object' || Array.isArray(wce))) {
    throw err(2, 'BadValue', 'failCommand data.writeConcernError must be a document');
  }
  failCommand = { names: new Set(names), code: data.errorCode === undefined ? null : Number(data.errorCode), writeConcernError: wce, times };
  return { count: 0, ok: 1 };
};
function hitFailPoint() {
  if (--failCommand.times <= 0) failCommand = null;
}
function failedByFailPoint(name) {
  if (!failCommand || !failCommand.names.has(name) || failCommand.code === null) return null;
  const code = failCommand.code;
  hitFailPoint();
  return { ok: 0, errmsg: "Failing command via 'failCommand' failpoint", code, codeName: 'FailPoint' };
}
// The commands that take a write concern (the writes and the catalogue and user changes).
const takesWriteConcern = new Set(['insert', 'update', 'delete', 'findandmodify', 'create', 'drop', 'dropdatabase',
  'renamecollection', 'createindexes', 'dropindexes', 'deleteindexes', 'createuser', 'updateuser', 'dropuser',
  'dropallusersfromdatabase', 'grantrolestouser', 'revokerolesfromuser', 'createrole', 'droprole', 'grantrolestorole',
  'revokerolesfromrole', 'grantprivilegestorole', 'revokeprivilegesfromrole']);
// After the command ran, as mongod does when it waits for the write concern.
function withWriteConcernError(name, reply) {
  if (!failCommand || !failCommand.names.has(name) || failCommand.code !== null || !failCommand.writeConcernError ||
      !takesWriteConcern.has(name.toLowerCase())) return reply;
  const wce = failCommand.writeConcernError;
  hitFailPoint();
  const { ok, ...rest } = reply;
  return { ...rest, writeConcernError: wce, ok };
}

const adminOnly = new Set(['listdatabases', 'renamecollection', 'serverstatus', 'getcmdlineopts', 'getlog', 'hostinfo',
  'configurefailpoint']);
const publicNames = {};
for (const k of Object.keys(commands)) publicNames[k] = k;
Object.assign(publicNames, {
  buildinfo: 'buildInfo', connectionstatus: 'connectionStatus', getparameter: 'getParameter', getcmdlineopts: 'getCmdLineOpts',
  getlog: 'getLog', hostinfo: 'hostInfo', getnonce: 'getnonce', authenticate: 'authenticate', serverstatus: 'serverStatus', listcommands: 'listCommands', saslstart: 'saslStart',
  saslcontinue: 'saslContinue', getmore: 'getMore', killcursors: 'killCursors', findandmodify: 'findAndModify',
  listdatabases: 'listDatabases', listcollections: 'listCollections', dropdatabase: 'dropDatabase',
  renamecollection: 'renameCollection', createindexes: 'createIndexes', listindexes: 'listIndexes', dropindexes: 'dropIndexes',
  deleteindexes: 'deleteIndexes', dbstats: 'dbStats', collstats: 'collStats', createuser: 'createUser', updateuser: 'updateUser',
  dropuser: 'dropUser', dropallusersfromdatabase: 'dropAllUsersFromDatabase', grantrolestouser: 'grantRolesToUser',
  revokerolesfromuser: 'revokeRolesFromUser', usersinfo: 'usersInfo', createrole: 'createRole', droprole: 'dropRole',
  grantrolestorole: 'grantRolesToRole', revokerolesfromrole: 'revokeRolesFromRole', grantprivilegestorole: 'grantPrivilegesToRole',
  revokeprivilegesfromrole: 'revokePrivilegesFromRole', rolesinfo: 'rolesInfo', configurefailpoint: 'configureFailPoint', endsessions: 'endSessions', whatsmyuri: 'whatsmyuri',
});

function runCommand(cmd, conn) {
  const keys = Object.keys(cmd);
  if (keys.length === 0) return { ok: 0, errmsg: 'no command', code: 59, codeName: 'CommandNotFound' };
  const name = keys[0];
  const lname = name.toLowerCase();
  const db = typeof cmd.$db === 'string' ? cmd.$db : 'admin';
  const handler = commands[lname];
  try {
    if (!handler) throw err(59, 'CommandNotFound', `no such command: '${name}'`);
    if (opts.auth && !conn.authenticated && !noAuthNeeded.has(lname)) {
      throw err(13, 'Unauthorized', `command ${name} requires authentication`);
    }
    // "$external" holds the users whose credentials live outside the server.
    if (db === '' || (db !== '$external' && /[\/\\. "$]/.test(db))) throw err(73, 'InvalidNamespace', `Invalid database name: '${db}'`);
    const failed = failedByFailPoint(name);
    if (failed) return failed;
    countOp(lname, cmd);
    return withWriteConcernError(name, handler(cmd, db, conn));
  } catch (e) {
    if (e instanceof CmdError || e instanceof store.StoreError) {
      return { ok: 0, errmsg: e.message, code: e.code, codeName: e.codeName || 'Error', ...(e.extra || {}) };
    }
    console.error(e);
    return { ok: 0, errmsg: String(e && e.message || e), code: 1, codeName: 'InternalError' };
  }
}

// ---------------------------------------------------------------- wire
const OP_REPLY = 1, OP_QUERY = 2004, OP_MSG = 2013, OP_COMPRESSED = 2012;
const processObjectId = new ObjectId();
let requestCounter = 1, connectionCounter = 0, openConnections = 0;
const DESER = { promoteValues: false, promoteBuffers: false, bsonRegExp: true };

function readCString(buf, off) {
  const end = buf.indexOf(0, off);
  return [buf.toString('utf8', off, end), end + 1];
}
function readDoc(buf, off) {
  const len = buf.readInt32LE(off);
  return [BSON.deserialize(buf.subarray(off, off + len), DESER), off + len];
}

function header(len, responseTo, opCode) {
  const h = Buffer.alloc(16);
  h.writeInt32LE(len, 0); h.writeInt32LE(requestCounter++, 4); h.writeInt32LE(responseTo, 8); h.writeInt32LE(opCode, 12);
  return h;
}
function opMsgReply(responseTo, doc, flagBits = 0) {
  const body = BSON.serialize(doc, { ignoreUndefined: true });
  const flags = Buffer.alloc(5); // flagBits, section kind 0
  flags.writeUInt32LE(flagBits, 0);
  return Buffer.concat([header(16 + 5 + body.length, responseTo, OP_MSG), flags, body]);
}

// An awaitable hello (the streaming monitor of drivers for 4.4 and later): the
// topology never changes here, so the answer comes after maxAwaitTimeMS, as a
// real server gives it; with exhaustAllowed the answers go on, each flagged
// moreToCome and answering the one before, until the connection closes.
function awaitableHello(conn, requestId, flags, body) {
  if (!body || !body.topologyVersion || body.maxAwaitTimeMS === undefined) return false;
  if (!Object.keys(body).some(k => ['hello', 'ismaster'].includes(k.toLowerCase()))) return false;
  const wait = Math.max(0, Number(body.maxAwaitTimeMS));
  const streaming = (flags & 0x10000) !== 0;
  let responseTo = requestId;
  const answer = () => {
    if (conn.socket.destroyed) return;
    const reply = opMsgReply(responseTo, runCommand(body, conn), streaming ? 2 : 0);
    responseTo = reply.readInt32LE(4);
    conn.socket.write(reply);
    if (streaming) conn.helloTimer = setTimeout(answer, wait);
  };
  conn.helloTimer = setTimeout(answer, wait);
  return true;
}
function opReply(responseTo, docs, cursorId = 0n) {
  const bodies = docs.map(d => BSON.serialize(d, { ignoreUndefined: true }));
  const h2 = Buffer.alloc(20);
  h2.writeInt32LE(0, 0); h2.writeBigInt64LE(cursorId, 4); h2.writeInt32LE(0, 12); h2.writeInt32LE(docs.length, 16);
  const total = 16 + 20 + bodies.reduce((a, b) => a + b.length, 0);
  return Buffer.concat([header(total, responseTo, OP_REPLY), h2, ...bodies]);
}

function handleMessage(conn, msg) {
  const requestId = msg.readInt32LE(4);
  const opCode = msg.readInt32LE(12);
  if (opCode === OP_MSG) {
    const flags = msg.readUInt32LE(16);
    const end = (flags & 1) ? msg.length - 4 : msg.length;
    let off = 20; let body = null;
    const seqs = {};
    while (off < end) {
      const kind = msg[off++];
      if (kind === 0) { [body, off] = readDoc(msg, off); }
      else if (kind === 1) {
        const size = msg.readInt32LE(off);
        const stop = off + size;
        let p = off + 4; let id;
        [id, p] = readCString(msg, p);
        const docs = [];
        while (p < stop) { let d; [d, p] = readDoc(msg, p); docs.push(d); }
        seqs[id] = docs; off = stop;
      } else throw new Error('unknown OP_MSG section kind ' + kind);
    }
    Object.assign(body, seqs);
    if (awaitableHello(conn, requestId, flags, body)) return;
    const reply = runCommand(body, conn);
    if (!(flags & 2)) conn.socket.write(opMsgReply(requestId, reply));
    return;
  }
  if (opCode === OP_QUERY) {
    let off = 20;
    let ns; [ns, off] = readCString(msg, off);
    off += 8; // numberToSkip, numberToReturn
    let q; [q, off] = readDoc(msg, off);
    const dot = ns.indexOf('.');
    const db = ns.slice(0, dot), coll = ns.slice(dot + 1);
    if (coll === '$cmd') {
      const cmd = q.$query && typeof q.$query === 'object' ? q.$query : q;
      const c = {}; for (const k of Object.keys(cmd)) c[k] = cmd[k];
      c.$db = db;
      conn.socket.write(opReply(requestId, [runCommand(c, conn)]));
    } else {
      const filter = q.$query || q;
      const docs = opts.auth && !conn.authenticated ? [{ $err: 'not authorized', code: 13 }]
        : findDocs(db, coll, { filter, sort: q.$orderby });
      conn.socket.write(opReply(requestId, docs));
    }
    return;
  }
  if (opCode === OP_COMPRESSED) throw new Error('compression was not negotiated');
  // Legacy write and cursor opcodes are not used by current clients: close like the real server does.
  throw new Error('unsupported opcode ' + opCode);
}

const server = net.createServer((socket) => {
  const conn = { id: ++connectionCounter, socket, authenticated: false, remote: `${socket.remoteAddress}:${socket.remotePort}`, sasl: null };
  openConnections++;
  // Chunks are joined only once a whole message is there, so large messages are not copied over and over.
  let pending = Buffer.alloc(0);
  const parts = []; let partsLength = 0;
  socket.on('data', (chunk) => {
    parts.push(chunk); partsLength += chunk.length;
    const need = pending.length >= 4 ? pending.readInt32LE(0) : 4;
    if (pending.length + partsLength < need) return;
    pending = Buffer.concat([pending, ...parts]); parts.length = 0; partsLength = 0;
    while (pending.length >= 4) {
      const len = pending.readInt32LE(0);
      if (len < 16 || len > 48000000) { socket.destroy(); return; }
      if (pending.length < len) break;
      const msg = pending.subarray(0, len);
      pending = pending.subarray(len);
      try { handleMessage(conn, msg); } catch (e) { console.error('connection', conn.id, e.message); socket.destroy(); return; }
    }
  });
  socket.on('error', () => {});
  socket.on('close', () => { openConnections--; clearTimeout(conn.helloTimer); });
});
server.listen(opts.port, '127.0.0.1', () => {
  console.log(`mongo test server ${opts.version} listening on 127.0.0.1:${opts.port}${opts.auth ? ' (auth)' : ''}`);
});
const shutdown = () => { server.close(); process.exit(0); };
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
void path; void Timestamp; void Decimal128;
