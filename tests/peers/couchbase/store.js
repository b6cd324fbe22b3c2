'use strict';
// The Couchbase test server's shared in-memory data: buckets and their
// documents, and the cluster's vbuckets. The REST and view listeners
// (server.js) and the key-value listeners (kv.js) all work on one Store, so a
// document written through one is read through the others.
//
// A document is { value: Buffer, flags: number, cas: bigint, expiry: number,
// rev: number }, and while a client holds its lock (GET_LOCKED) also lockCas
// (bigint) and lockedUntil (ms since the epoch).  expiry is the absolute Unix
// time (seconds) the document expires at, 0 for never, as the server keeps
// it: a store's relative expiry (up to 30 days) is turned into one.  A
// document is gone once its expiry time has come, found so when it is next
// asked for (memcached's lazy expiry); until then it counts in the bucket's
// size, as curr_items does.  A deleted or expired document leaves its
// metadata behind (a tombstone), which GET_META reports as deleted.
//
// Users: with RBAC (Couchbase 5.0 and later) a client logs in as a user, who
// has data access to some buckets ("*": every one); a bucket then has no
// password of its own.
// Views read values as JSON; a value that is not a JSON text is handed to map
// functions as { "base64": "<its bytes in Base64>" } (see views.js).
//
// vbuckets: as a Couchbase cluster keeps them, a bucket's documents live in
// vbuckets, each owned (active) by one node of the cluster.  A document is
// found only in the vbucket it was written to: a key written into another
// vbucket than its own is a second document under the same key, as on a real
// server.  The vbucket of a key is Couchbase's: the CRC-32 of its bytes, bits
// 16 to 30, modulo the number of vbuckets.  With no vbuckets (a server that
// publishes no vBucketServerMap, or kv.js alone) every document is in one.

const { EventEmitter } = require('events');
const zlib = require('zlib');

let casCounter = 0n;

function vbucketOfKey(key, count) {
  if (!count) return 0;
  const crc = zlib.crc32(Buffer.from(key, 'utf8')) >>> 0;
  return ((crc >>> 16) & 0x7fff) % count;
}

// Memcached reads an expiry of up to 30 days as seconds from now, a larger one as a Unix time.
const RELATIVE_EXPIRY_LIMIT = 30 * 24 * 3600;

// A bucket's documents by vbucket and key; every change moves `version` on,
// so views built over an older version are built again (the view index of the
// real server).  A vbucket left out means the key's own.  now: the server's
// clock in Unix seconds.
class DocMap {
  constructor(vbucketOf, now) {
    this.slots = new Map();
    this.tombstones = new Map();
    this.version = 0;
    this.vbucketOf = vbucketOf || (() => 0);
    this.now = now || (() => Math.floor(Date.now() / 1000));
  }
  slot(key, vb) {
    return `${vb === undefined ? this.vbucketOf(key) : vb}|${key}`;
  }
  expired(doc) {
    return !!doc.expiry && doc.expiry <= this.now();
  }
  // The document, none once its expiry time has come (it goes then).
  get(key, vb) {
    const slot = this.slot(key, vb);
    const e = this.slots.get(slot);
    if (!e) return undefined;
    if (this.expired(e.doc)) {
      this.version += 1;
      this.slots.delete(slot);
      this.tombstones.set(slot, e.doc);
      return undefined;
    }
    return e.doc;
  }
  has(key, vb) {
    return this.get(key, vb) !== undefined;
  }
  // What a deleted or expired document left: its last metadata.
  tombstone(key, vb) {
    return this.tombstones.get(this.slot(key, vb));
  }
  set(key, doc, vb) {
    this.version += 1;
    const v = vb === undefined ? this.vbucketOf(key) : vb;
    this.tombstones.delete(this.slot(key, v));
    this.slots.set(this.slot(key, v), { key, vb: v, doc });
    return this;
  }
  // cas: the deletion's own, kept in the tombstone.
  delete(key, vb, cas) {
    this.version += 1;
    const slot = this.slot(key, vb);
    const e = this.slots.get(slot);
    if (e) this.tombstones.set(slot, { ...e.doc, cas: cas === undefined ? e.doc.cas : cas, expiry: 0 });
    return this.slots.delete(slot);
  }
  clear() {
    this.version += 1;
    this.slots.clear();
    this.tombstones.clear();
  }
  get size() {
    return this.slots.size;
  }
  *values() {
    for (const e of this.slots.values()) if (!this.expired(e.doc)) yield e.doc;
  }
  // [key, document] of every document not expired, in the order written.
  *[Symbol.iterator]() {
    for (const e of this.slots.values()) if (!this.expired(e.doc)) yield [e.key, e.doc];
  }
  // The vbuckets that hold a document under key.
  vbucketsHolding(key) {
    const out = [];
    for (const e of this.slots.values()) if (e.key === key) out.push(e.vb);
    return out;
  }
}

function nextCas() {
  casCounter += 1n;
  return BigInt(Date.now()) * 1000n + casCounter;
}

class Store extends EventEmitter {
  // cluster: { nodes: number of data ports, vbuckets: 0 (none), 64, 1024, ... }
  constructor(cluster = {}) {
    super();
    this.buckets = new Map();
    // Design documents per bucket: Map bucket -> Map "_design/x" -> { doc, rev }.
    this.designs = new Map();
    this.nodeCount = Math.max(1, Number(cluster.nodes) || 1);
    this.vbuckets = Number(cluster.vbuckets) || 0;
    // The node each vbucket is active on, -1 for none; split in even runs between the nodes.
    this.owner = [];
    for (let vb = 0; vb < this.vbuckets; vb++) this.owner.push(Math.floor((vb * this.nodeCount) / this.vbuckets));
    // A document whose emitted keys and values pass this many bytes is left out of views.
    this.viewSizeLimit = Number(cluster.viewSizeLimit) || 1048576;
    this.viewsVersion = 0;
    // RBAC (5.0 and later): users log in, buckets have no passwords.  name -> { password, buckets: Set | '*' }
    this.rbac = !!cluster.rbac;
    this.users = new Map();
    // Seconds the server's clock is ahead of this machine's (the hook that lets time pass for expiries).
    this.clockOffset = 0;
  }

  // The server's clock, in Unix seconds.
  now() {
    return Math.floor(Date.now() / 1000) + this.clockOffset;
  }

  // The absolute time a store's expiry names: memcached's rule (up to 30 days
  // relative, above that a Unix time; 0 never); a negative one has passed.
  absoluteExpiry(expiry) {
    if (expiry === 0) return 0;
    if (expiry < 0) return this.now();
    return expiry <= RELATIVE_EXPIRY_LIMIT ? this.now() + expiry : expiry;
  }

  // buckets: a list of bucket names, or '*' for every bucket.
  addUser(name, password, buckets) {
    this.users.set(name, { password, buckets: buckets === '*' ? '*' : new Set(buckets) });
  }

  // The user of that name and password; null when there is none.
  user(name, password) {
    const u = this.users.get(name);
    return u && u.password === password ? u : null;
  }

  // Whether the user's roles reach a bucket of that name, as a node's RBAC database holds them: a
  // role on every bucket ("*") reaches any name, one that does not exist included; roles on named
  // buckets reach those buckets while they exist.
  mayAccessBucket(name, bucketName) {
    const u = this.users.get(name);
    return !!u && (u.buckets === '*' || (u.buckets.has(bucketName) && this.buckets.has(bucketName)));
  }

  // Whether the user (by name) has data access to the bucket, an existing one.
  canAccess(name, bucketName) {
    return this.mayAccessBucket(name, bucketName) && this.buckets.has(bucketName);
  }

  vbucketOf(key) {
    return vbucketOfKey(key, this.vbuckets);
  }

  // vb: a vbucket number or 'all'; to: a node index, -1 (no active copy) or 'other'.
  move(vb, to) {
    const all = vb === 'all';
    const n = Number(vb);
    if (!this.vbuckets || (!all && (!Number.isInteger(n) || n < 0 || n >= this.vbuckets))) return false;
    const target = to === 'other' ? null : Number(to);
    if (target !== null && (!Number.isInteger(target) || target < -1 || target >= this.nodeCount)) return false;
    for (let v = all ? 0 : n; v <= (all ? this.vbuckets - 1 : n); v++) {
      this.owner[v] = target === null ? (this.owner[v] + 1) % this.nodeCount : target;
    }
    return true;
  }

  // Every view is built again with the new limit.
  setViewSizeLimit(bytes) {
    this.viewSizeLimit = bytes;
    this.viewsVersion += 1;
  }

  // opts: { name, authType = 'sasl', saslPassword = '', proxyPort = 0,
  //         ramQuotaMB = 100, replicaNumber = 1, flushEnabled = false }
  createBucket(opts) {
    if (!opts || !opts.name) throw new Error('bucket name missing');
    if (this.buckets.has(opts.name)) throw new Error(`bucket ${opts.name} exists`);
    const bucket = {
      name: opts.name,
      authType: opts.authType === 'none' ? 'none' : 'sasl',
      saslPassword: opts.saslPassword || '',
      proxyPort: Number(opts.proxyPort) || 0,
      ramQuotaMB: Number(opts.ramQuotaMB) || 100,
      replicaNumber: opts.replicaNumber === undefined ? 1 : Number(opts.replicaNumber),
      flushEnabled: !!opts.flushEnabled,
      bucketType: 'membase',
      docs: new DocMap((key) => this.vbucketOf(key), () => this.now()),
      // Built view rows per map function: { version, rows }.
      viewCache: new Map(),
    };
    this.buckets.set(bucket.name, bucket);
    this.designs.set(bucket.name, new Map());
    this.emit('bucket-created', bucket);
    return bucket;
  }

  deleteBucket(name) {
    const bucket = this.buckets.get(name);
    if (!bucket) return false;
    this.buckets.delete(name);
    this.designs.delete(name);
    this.emit('bucket-deleted', bucket);
    return true;
  }

  flushBucket(name) {
    const bucket = this.buckets.get(name);
    if (!bucket) return false;
    bucket.docs.clear();
    return true;
  }

  getBucket(name) {
    return this.buckets.get(name);
  }

  // Convenience for tests and the views: store a JSON value under a key, in its own vbucket.
  setJson(bucketName, key, value, flags = 0) {
    const bucket = this.buckets.get(bucketName);
    if (!bucket) throw new Error(`no bucket ${bucketName}`);
    bucket.docs.set(key, { value: Buffer.from(JSON.stringify(value)), flags, cas: nextCas(), expiry: 0, rev: 1 });
  }

  nextCas() {
    return nextCas();
  }
}

module.exports = { Store, DocMap, vbucketOfKey };
