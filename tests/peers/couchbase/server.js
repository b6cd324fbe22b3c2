#!/usr/bin/env node
'use strict';
// Couchbase test server: the cluster REST interface (pools, buckets, bucket
// controllers) on --rest-port, design documents and views on --view-port, and
// the key-value side (./kv.js) on --kv-port, all over one in-memory Store.
//
//   node server.js --rest-port N --view-port M [--kv-port K]... [--user u:pw]
//                  [--bucket name[:password[:proxyPort]]]... [--no-default-bucket]
//                  [--vbuckets 64|1024] [--no-vbucket-map] [--view-size-limit BYTES]
//                  [--rbac] [--rbac-user name:password:bucket,bucket|*]...
//                  [--seed file.json] [--log-requests] [--idle-timeout-ms N]
//
// --rbac makes it a server of Couchbase 5.0 and later: buckets have no
// passwords; the data ports take users (the administrator, with every bucket,
// and each --rbac-user with data access to the buckets named) and make a user
// select its bucket (kv.js); the REST port also takes a user's GET requests,
// the view port a user with access to the bucket.
//
// Each --kv-port is one node of the cluster (its data port); the nodes share
// one store.  Buckets are split into --vbuckets vbuckets (64 unless given),
// active on the nodes in even runs, and each bucket's details publish the
// "vBucketServerMap" (CRC) that says which node holds which; --no-vbucket-map
// publishes none and keeps every document in one place, as a server without
// vbuckets does.  Views leave out a document whose emitted keys and values
// pass --view-size-limit bytes (1 MB unless given).
//
// --seed loads documents: { "<bucket>": { "<key>": <JSON value>, ... }, ... };
// a bucket it names that does not exist yet is made (SASL, no password).
//
// Listens on 127.0.0.1 only. Prints "ready" when every listener listens.
// With --user, the REST port wants that administrator (Basic); the view port
// takes the administrator or a bucket's name and SASL password.

const http = require('http');
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const { Store } = require('./store.js');
const { QueryError, validateDesign, queryView } = require('./views.js');

const HOST = '127.0.0.1';

function parseArgs(argv) {
  const opts = { buckets: [], defaultBucket: true, logRequests: false, kvPorts: [], vbuckets: 64, viewSizeLimit: 1048576,
    rbac: false, rbacUsers: [] };
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--rest-port') opts.restPort = Number(next());
    else if (a === '--view-port') opts.viewPort = Number(next());
    else if (a === '--kv-port') opts.kvPorts.push(Number(next()));
    else if (a === '--idle-timeout-ms') opts.idleTimeoutMs = Number(next());
    else if (a === '--vbuckets') opts.vbuckets = Number(next());
    else if (a === '--no-vbucket-map') opts.vbuckets = 0;
    else if (a === '--view-size-limit') opts.viewSizeLimit = Number(next());
    else if (a === '--rbac') opts.rbac = true;
    else if (a === '--rbac-user') {
      const v = next();
      const [name, password = '', buckets = ''] = v.split(':');
      opts.rbacUsers.push({ name, password, buckets: buckets === '*' ? '*' : buckets.split(',').filter(Boolean) });
    }
    else if (a === '--user') {
      const v = next();
      const colon = v.indexOf(':');
      opts.user = colon < 0 ? v : v.slice(0, colon);
      opts.password = colon < 0 ? '' : v.slice(colon + 1);
    } else if (a === '--bucket') {
      const [name, password = '', proxyPort = '0'] = next().split(':');
      opts.buckets.push({ name, password, proxyPort: Number(proxyPort) || 0 });
    } else if (a === '--seed') opts.seed = next();
    else if (a === '--no-default-bucket') opts.defaultBucket = false;
    else if (a === '--log-requests') opts.logRequests = true;
    else throw new Error(`unknown argument ${a}`);
  }
  if (!opts.restPort || !opts.viewPort) throw new Error('--rest-port and --view-port are required');
  if (!Number.isInteger(opts.vbuckets) || opts.vbuckets < 0 || opts.vbuckets > 65536) throw new Error('--vbuckets: 0 to 65536');
  if (!(opts.viewSizeLimit > 0)) throw new Error('--view-size-limit must be above 0');
  opts.kvPort = opts.kvPorts[0];
  return opts;
}

function basicCredentials(req) {
  const h = req.headers.authorization || '';
  const m = /^Basic\s+(.+)$/i.exec(h);
  if (!m) return null;
  const text = Buffer.from(m[1], 'base64').toString('utf8');
  const colon = text.indexOf(':');
  return colon < 0 ? { user: text, password: '' } : { user: text.slice(0, colon), password: text.slice(colon + 1) };
}

function send(res, status, body, contentType) {
  const text = body === undefined || body === null ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': contentType || (typeof body === 'string' ? 'text/plain' : 'application/json'),
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-cache',
    Server: 'Couchbase Server',
  });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

class CouchbaseTestServer {
  constructor(opts) {
    this.opts = opts;
    this.store = new Store({ nodes: opts.kvPorts.length, vbuckets: opts.kvPorts.length ? opts.vbuckets : 0,
      viewSizeLimit: opts.viewSizeLimit, rbac: opts.rbac });
    if (opts.rbac && opts.user) this.store.addUser(opts.user, opts.password, '*');
    for (const u of opts.rbacUsers) this.store.addUser(u.name, u.password, u.buckets);
    this.version = opts.rbac ? '5.0.1-5003-enterprise' : '2.5.1-1083-rel-community';
    this.uuid = crypto.randomBytes(16).toString('hex');
    this.compactions = new Map();
    // Nodes that fail in the merge of view queries (the view port's hook "viewerror").
    this.viewFailures = [];
  }

  log(line) {
    if (this.opts.logRequests) process.stdout.write(line + '\n');
  }

  // A request's body on a line of its own after its request line, with line
  // breaks written as \n so a test can read what exactly was sent.
  logBody(port, body) {
    if (body.length > 0) this.log(`${port} BODY ${JSON.stringify(body.toString('utf8'))}`);
  }

  adminOk(req) {
    if (!this.opts.user) return true;
    const c = basicCredentials(req);
    return !!c && c.user === this.opts.user && c.password === this.opts.password;
  }

  // A user of the RBAC server (its Basic credentials); null for none.
  rbacUser(req) {
    const c = basicCredentials(req);
    return this.store.rbac && c && this.store.user(c.user, c.password) ? c.user : null;
  }

  bucketJson(b) {
    const o = this.opts;
    let bytes = 0;
    for (const d of b.docs.values()) bytes += d.value.length;
    const base = `/pools/default/buckets/${b.name}`;
    const controllers = { compactAll: `${base}/controller/compactBucket`, compactDB: `${base}/controller/compactDatabases` };
    if (b.flushEnabled) controllers.flush = `${base}/controller/doFlush`;
    return {
      name: b.name,
      bucketType: b.bucketType,
      authType: b.authType,
      // A 5.0 server shows no bucket password: a bucket has none.
      ...(this.store.rbac ? {} : { saslPassword: b.saslPassword }),
      proxyPort: b.proxyPort,
      replicaIndex: false,
      uri: `${base}?bucket_uuid=${this.uuid}`,
      streamingUri: `/pools/default/bucketsStreaming/${b.name}?bucket_uuid=${this.uuid}`,
      localRandomKeyUri: `${base}/localRandomKey`,
      controllers,
      nodes: this.nodesJson(b),
      stats: { uri: `${base}/stats`, directoryURI: `${base}/statsDirectory`, nodeStatsListURI: `${base}/nodes` },
      ddocs: { uri: `${base}/ddocs` },
      nodeLocator: 'vbucket',
      autoCompactionSettings: false,
      uuid: this.uuid,
      replicaNumber: b.replicaNumber,
      threadsNumber: 3,
      quota: { ram: b.ramQuotaMB * 1048576, rawRAM: b.ramQuotaMB * 1048576 },
      basicStats: {
        quotaPercentUsed: (bytes * 100) / (b.ramQuotaMB * 1048576),
        opsPerSec: 0,
        diskFetches: 0,
        itemCount: b.docs.size,
        diskUsed: bytes,
        dataUsed: bytes,
        memUsed: bytes,
      },
      bucketCapabilitiesVer: '',
      bucketCapabilities: ['touch', 'couchapi'],
      ...(this.store.vbuckets ? { vBucketServerMap: this.vbucketServerMap(b) } : {}),
    };
  }

  // Which node holds which vbucket: serverList of the nodes' data ports, and per vbucket
  // its active node and its replicas (the other nodes, -1 where there are too few).
  vbucketServerMap(b) {
    const s = this.store;
    const replicas = Math.max(0, b.replicaNumber);
    const vBucketMap = s.owner.map((active) => {
      const entry = [active];
      for (let r = 1; r <= replicas; r++) entry.push(active >= 0 && r < s.nodeCount ? (active + r) % s.nodeCount : -1);
      return entry;
    });
    return {
      hashAlgorithm: 'CRC',
      numReplicas: replicas,
      serverList: this.opts.kvPorts.map((p) => `${HOST}:${p}`),
      vBucketMap,
    };
  }

  nodesJson(bucket) {
    const ports = this.opts.kvPorts.length ? this.opts.kvPorts : [0];
    return ports.map((p, i) => this.nodeJson(bucket, p, i));
  }

  nodeJson(bucket, direct, index) {
    const o = this.opts;
    const node = {
      systemStats: { cpu_utilization_rate: 0, swap_total: 0, swap_used: 0 },
      interestingStats: {},
      uptime: String(Math.floor(process.uptime())),
      memoryTotal: 1073741824,
      memoryFree: 536870912,
      mcdMemoryReserved: 800,
      mcdMemoryAllocated: 800,
      couchApiBase: `http://${HOST}:${o.viewPort}/${bucket ? bucket.name : ''}`,
      clusterMembership: 'active',
      status: 'healthy',
      otpNode: index ? `ns_${index + 1}@${HOST}` : `ns_1@${HOST}`,
      thisNode: index === 0,
      hostname: `${HOST}:${o.restPort}`,
      clusterCompatibility: 131077,
      version: this.version,
      os: 'x86_64-unknown-linux-gnu',
      ports: { proxy: bucket && bucket.proxyPort ? bucket.proxyPort : 0, direct: direct || 0 },
    };
    return node;
  }

  // Why a bucket creation form is refused: Couchbase's field -> message map.
  validateCreate(form) {
    const errors = {};
    const name = form.get('name');
    if (name === null || name === '') errors.name = 'Bucket name cannot be empty';
    else if (!/^[A-Za-z0-9_.%-]+$/.test(name) || name.startsWith('.')) {
      errors.name = 'Bucket name can only contain characters in range A-Z, a-z, 0-9 as well as underscore, period, dash & percent. Consult the documentation.';
    } else if (this.store.getBucket(name)) errors.name = 'Bucket with given name already exists';

    const type = form.get('bucketType') || 'membase';
    if (!['membase', 'couchbase', 'memcached'].includes(type)) errors.bucketType = 'invalid bucket type';

    const ram = form.get('ramQuotaMB');
    if (ram === null || !/^\d+$/.test(ram)) errors.ramQuotaMB = 'The RAM Quota must be specified and must be a positive integer.';
    else if (Number(ram) < 100) errors.ramQuotaMB = 'RAM quota cannot be less than 100 MB';

    const replicas = form.get('replicaNumber');
    if (replicas !== null) {
      if (!/^\d+$/.test(replicas)) errors.replicaNumber = 'The replica number must be specified and must be a non-negative integer.';
      else if (Number(replicas) > 3) errors.replicaNumber = 'Replica number larger than 3 is not supported.';
    }

    const auth = form.get('authType') || 'sasl';
    if (!['none', 'sasl'].includes(auth)) errors.authType = 'invalid authType';
    if (auth === 'none') {
      const port = form.get('proxyPort');
      if (port === null || !/^\d+$/.test(port) || Number(port) < 1025 || Number(port) > 65535) {
        errors.proxyPort = 'The proxy port must be a number between 1025 and 65535.';
      } else {
        const p = Number(port);
        const used = [this.opts.restPort, this.opts.viewPort, ...this.opts.kvPorts].includes(p) ||
          [...this.store.buckets.values()].some((b) => b.proxyPort === p);
        if (used) errors.proxyPort = 'port is already in use';
      }
    }
    return errors;
  }

  async handleRest(req, res) {
    const url = new URL(req.url, `http://${HOST}`);
    const parts = url.pathname.split('/').filter((p) => p !== '').map(decodeURIComponent);
    // A user of a 5.0 server reads what the cluster and its buckets are; only the administrator changes them.
    if (!this.adminOk(req) && !(req.method === 'GET' && this.rbacUser(req))) {
      res.setHeader('WWW-Authenticate', 'Basic realm="Couchbase Server Admin / REST"');
      return send(res, 401, '');
    }
    const body = await readBody(req);
    this.logBody(this.opts.restPort, body);
    const m = req.method;

    if (m === 'GET' && url.pathname === '/pools') {
      return send(res, 200, {
        isAdminCreds: true,
        isROAdminCreds: false,
        isEnterprise: false,
        pools: [{ name: 'default', uri: `/pools/default?uuid=${this.uuid}`, streamingUri: `/poolsStreaming/default?uuid=${this.uuid}` }],
        settings: { maxParallelIndexers: '/settings/maxParallelIndexers?uuid=' + this.uuid, viewUpdateDaemon: '/settings/viewUpdateDaemon?uuid=' + this.uuid },
        uuid: this.uuid,
        implementationVersion: this.version,
        componentsVersion: { ns_server: this.version },
      });
    }
    if (m === 'GET' && url.pathname === '/pools/default') {
      let ram = 0;
      for (const b of this.store.buckets.values()) ram += b.ramQuotaMB * 1048576;
      return send(res, 200, {
        name: 'default',
        nodes: this.nodesJson(null),
        buckets: { uri: `/pools/default/buckets?v=1&uuid=${this.uuid}` },
        controllers: { addNode: { uri: '/controller/addNode' } },
        storageTotals: { ram: { total: 1073741824, quotaTotal: 1073741824, quotaUsed: ram, used: ram }, hdd: { total: 0, used: 0 } },
        balanced: true,
        rebalanceStatus: 'none',
      });
    }
    if (parts[0] === 'pools' && parts[1] === 'default' && parts[2] === 'buckets') {
      if (parts.length === 3) {
        if (m === 'GET') return send(res, 200, [...this.store.buckets.values()].map((b) => this.bucketJson(b)));
        if (m === 'POST') return this.createBucket(res, body);
        return send(res, 405, 'Method Not Allowed');
      }
      const bucket = this.store.getBucket(parts[3]);
      if (!bucket) return send(res, 404, 'Requested resource not found.\r\n');
      if (parts.length === 4) {
        if (m === 'GET') return send(res, 200, this.bucketJson(bucket));
        if (m === 'DELETE') {
          this.store.deleteBucket(bucket.name);
          return send(res, 200, '');
        }
        return send(res, 405, 'Method Not Allowed');
      }
      if (parts.length === 6 && parts[4] === 'controller' && m === 'POST') {
        if (parts[5] === 'doFlush') {
          if (!bucket.flushEnabled) return send(res, 400, { _: 'Flush is disabled for the bucket' });
          this.store.flushBucket(bucket.name);
          return send(res, 200, '');
        }
        if (parts[5] === 'compactBucket' || parts[5] === 'compactDatabases') {
          this.compactions.set(bucket.name, (this.compactions.get(bucket.name) || 0) + 1);
          return send(res, 200, '');
        }
      }
    }
    return send(res, 404, 'Not found.\r\n');
  }

  createBucket(res, body) {
    // The form is read as sent; values arrive without URL encoding.
    const form = new URLSearchParams(body.toString('utf8'));
    const errors = this.validateCreate(form);
    if (Object.keys(errors).length > 0) return send(res, 400, { errors, summaries: {} });
    const auth = form.get('authType') || 'sasl';
    this.store.createBucket({
      name: form.get('name'),
      authType: auth,
      saslPassword: auth === 'sasl' ? form.get('saslPassword') || '' : '',
      proxyPort: auth === 'none' ? Number(form.get('proxyPort')) : 0,
      ramQuotaMB: Number(form.get('ramQuotaMB')),
      replicaNumber: form.get('replicaNumber') === null ? 1 : Number(form.get('replicaNumber')),
      flushEnabled: form.get('flushEnabled') === '1',
    });
    return send(res, 202, '');
  }

  viewAuthOk(req, bucket) {
    const c = basicCredentials(req);
    const admin = this.opts.user && c && c.user === this.opts.user && c.password === this.opts.password;
    if (admin) return true;
    if (this.store.rbac) {
      const user = this.rbacUser(req);
      return !!user && (!bucket || this.store.canAccess(user, bucket.name));
    }
    const bucketCreds = c && bucket && c.user === bucket.name && c.password === bucket.saslPassword;
    if (bucketCreds) return true;
    if (this.opts.user) return false;
    // Without an administrator, only a password-protected bucket asks.
    return !(bucket && bucket.authType === 'sasl' && bucket.saslPassword !== '');
  }

  // What the merge of a view query names a node by in "errors": "local" for
  // the node asked (node 0 here); another node by its _view_merge URL on 2.x
  // servers, by its host and port from 3.0.2 on (couch_index_merger's
  // get_node).  The nodes share this server's one view port.
  nodeFrom(node) {
    if (node === 0) return 'local';
    const where = `${HOST}:${this.opts.viewPort}`;
    return this.store.rbac ? where : `http://${where}/_view_merge/?stale=false`;
  }

  // The failure the next view query of the bucket meets, if a hook asked for one.
  takeViewFailure(bucketName) {
    const f = this.viewFailures.find((x) => x.bucket === bucketName && x.count > 0);
    if (!f) return null;
    if (f.pass > 0) {
      f.pass -= 1;
      return null;
    }
    f.count -= 1;
    const s = this.store;
    const nodeOf = (row) => (s.vbuckets ? s.owner[s.vbucketOf(row.id)] : 0);
    return { node: f.node, reason: f.reason, after: f.after, from: this.nodeFrom(f.node), nodeOf };
  }

  // The view port's test hooks, a line POSTed to /.kelvara/hook (a path no
  // bucket can have); "OK", or 400 "CLIENT_ERROR bad kelvara hook":
  //   viewerror BUCKET NODE REASON [N [PASS [AFTER]]]
  //       the next N (1) view queries of BUCKET, after PASS (0) of them passed,
  //       find node NODE failing with REASON in the merge, after streaming
  //       AFTER (0) rows of its own; a cluster of one node has no merge
  //   viewerror off       clears them
  viewHook(res, body) {
    const words = body.toString('utf8').trim().split(/\s+/);
    if (words[0] === 'viewerror' && words[1] === 'off' && words.length === 2) {
      this.viewFailures = [];
      return send(res, 200, 'OK');
    }
    if (words[0] === 'viewerror' && words.length >= 4 && words.length <= 7) {
      const [, bucket, node, reason, ...counts] = words;
      const [count = 1, pass = 0, after = 0] = counts.map(Number);
      const n = Number(node);
      const numbers = [n, count, pass, after].every((v) => Number.isInteger(v) && v >= 0);
      if (numbers && this.store.nodeCount >= 2 && n < this.store.nodeCount) {
        this.viewFailures.push({ bucket, node: n, reason, count, pass, after });
        return send(res, 200, 'OK');
      }
    }
    return send(res, 400, 'CLIENT_ERROR bad kelvara hook');
  }

  async handleView(req, res) {
    const url = new URL(req.url, `http://${HOST}`);
    const parts = url.pathname.split('/').filter((p) => p !== '').map(decodeURIComponent);
    const body = await readBody(req);
    this.logBody(this.opts.viewPort, body);
    const m = req.method;
    if (m === 'POST' && url.pathname === '/.kelvara/hook') return this.viewHook(res, body);
    const bucket = parts.length > 0 ? this.store.getBucket(parts[0]) : null;
    if (!this.viewAuthOk(req, bucket)) {
      res.setHeader('WWW-Authenticate', 'Basic realm="Couchbase Server"');
      return send(res, 401, { error: 'unauthorized', reason: 'password required' });
    }
    if (parts.length === 0) return send(res, 200, { couchdb: 'Welcome', version: '2.5.1', couchbase: '2.5.1-1083-rel-community' });
    if (!bucket) return send(res, 404, { error: 'not_found', reason: 'no_db_file' });
    const designs = this.store.designs.get(bucket.name);
    try {
      if (parts[1] !== '_design' || parts.length < 3) return send(res, 404, { error: 'not_found', reason: 'missing' });
      const id = `_design/${parts[2]}`;
      if (parts.length === 3) {
        if (m === 'PUT') {
          let doc;
          try {
            doc = JSON.parse(body.toString('utf8'));
          } catch (e) {
            return send(res, 400, { error: 'bad_request', reason: 'invalid UTF-8 JSON' });
          }
          validateDesign(doc);
          const old = designs.get(id);
          const rev = `${old ? Number(old.rev.split('-')[0]) + 1 : 1}-${crypto.randomBytes(4).toString('hex')}`;
          designs.set(id, { doc, rev });
          return send(res, 201, { ok: true, id });
        }
        const entry = designs.get(id);
        if (!entry) return send(res, 404, { error: 'not_found', reason: 'missing' });
        if (m === 'GET') return send(res, 200, Object.assign({ _id: id, _rev: entry.rev }, entry.doc));
        if (m === 'DELETE') {
          designs.delete(id);
          return send(res, 200, { ok: true, id });
        }
        return send(res, 405, { error: 'method_not_allowed', reason: 'Only GET,PUT,DELETE allowed' });
      }
      if (parts.length === 5 && parts[3] === '_view' && (m === 'GET' || m === 'POST')) {
        const entry = designs.get(id);
        const view = entry && entry.doc.views && entry.doc.views[parts[4]];
        if (!view) return send(res, 404, { error: 'not_found', reason: 'missing' });
        const failure = this.takeViewFailure(bucket.name);
        return send(res, 200, queryView(view.map, bucket, url.searchParams, this.store, failure));
      }
      return send(res, 404, { error: 'not_found', reason: 'missing' });
    } catch (e) {
      if (e instanceof QueryError) return send(res, e.status, e.body);
      return send(res, 500, { error: 'error', reason: String(e && e.message) });
    }
  }

  listen(port, handler) {
    const server = http.createServer((req, res) => {
      this.log(`${port} ${req.method} ${req.url}`);
      handler.call(this, req, res).catch((e) => send(res, 500, { error: 'error', reason: String(e && e.message) }));
    });
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, HOST, () => resolve(server));
    });
  }

  async start() {
    const o = this.opts;
    if (o.defaultBucket && !o.buckets.some((b) => b.name === 'default')) {
      this.store.createBucket({ name: 'default', authType: 'sasl', saslPassword: '', proxyPort: 0, flushEnabled: true });
    }
    for (const b of o.buckets) {
      this.store.createBucket({
        name: b.name,
        authType: b.proxyPort ? 'none' : 'sasl',
        saslPassword: b.password,
        proxyPort: b.proxyPort,
        flushEnabled: true,
      });
    }
    if (o.seed) {
      const seed = JSON.parse(fs.readFileSync(o.seed, 'utf8'));
      for (const [name, docs] of Object.entries(seed)) {
        if (!this.store.getBucket(name)) this.store.createBucket({ name, authType: 'sasl', saslPassword: '', flushEnabled: true });
        for (const [key, value] of Object.entries(docs)) this.store.setJson(name, key, value);
      }
    }
    await this.listen(o.restPort, this.handleRest);
    await this.listen(o.viewPort, this.handleView);
    const kvPath = path.join(__dirname, 'kv.js');
    if (o.kvPorts.length && fs.existsSync(kvPath)) {
      await require(kvPath).startKv(this.store, { host: HOST, ports: o.kvPorts, log: (line) => this.log(line),
        idleTimeoutMs: o.idleTimeoutMs });
    }
    process.stdout.write('ready\n');
  }
}

if (require.main === module) {
  let opts;
  try {
    opts = parseArgs(process.argv);
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  new CouchbaseTestServer(opts).start().catch((e) => {
    process.stderr.write(`${e.stack || e}\n`);
    process.exit(1);
  });
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}

module.exports = { CouchbaseTestServer, parseArgs };
