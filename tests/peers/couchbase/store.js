'use strict';
// The Couchbase test server's shared in-memory data: buckets and their
// documents. The REST and view listeners (server.js) and the key-value
// listeners (kv.js) all work on one Store, so a document written through one
// is read through the others.
//
// A document is { value: Buffer, flags: number, cas: bigint, expiry: number }.
// Views read values as JSON; a value that is not a JSON text is handed to map
// functions as { "base64": "<its bytes in Base64>" } (see views.js).

const { EventEmitter } = require('events');

let casCounter = 0n;

// A bucket's documents; every change moves `version` on, so views built over
// an older version are built again (the view index of the real server).
class DocMap extends Map {
  constructor() {
    super();
    this.version = 0;
  }
  set(key, value) {
    this.version += 1;
    return super.set(key, value);
  }
  delete(key) {
    this.version += 1;
    return super.delete(key);
  }
  clear() {
    this.version += 1;
    super.clear();
  }
}

function nextCas() {
  casCounter += 1n;
  return BigInt(Date.now()) * 1000n + casCounter;
}

class Store extends EventEmitter {
  constructor() {
    super();
    this.buckets = new Map();
    // Design documents per bucket: Map bucket -> Map "_design/x" -> { doc, rev }.
    this.designs = new Map();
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
      docs: new DocMap(),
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

  // Convenience for tests and the views: store a JSON value under a key.
  setJson(bucketName, key, value, flags = 0) {
    const bucket = this.buckets.get(bucketName);
    if (!bucket) throw new Error(`no bucket ${bucketName}`);
    bucket.docs.set(key, { value: Buffer.from(JSON.stringify(value)), flags, cas: nextCas(), expiry: 0 });
  }

  nextCas() {
    return nextCas();
  }
}

module.exports = { Store, DocMap };
