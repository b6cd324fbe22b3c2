'use strict';
// Design documents and view queries over a bucket's documents.
//
// Map functions are JavaScript run by Node's vm module as function(doc, meta).
// A JSON document is handed over as stored (Couchbase 2.x gives the key only in
// meta.id, never as doc._id); a value that is not JSON is handed over as its
// Base64 text with meta.type "base64". A map function that throws on a
// document skips that document, as the real server does.
//
// The rows of a map function are kept per bucket and built again only after a
// document changed, as the real server keeps its view index, so paging through
// a large bucket does not run the map over every document for every page.
//
// A document whose emitted keys and values (their JSON text) pass the store's
// view size limit (1 MB unless set) is left out of the index, as the real
// server leaves out a document above its limit: its rows are in no view.

const vm = require('vm');

class QueryError extends Error {
  constructor(status, error, reason) {
    super(reason);
    this.status = status;
    this.body = { error, reason };
  }
}

// Compiles a map function's text; throws QueryError with the server's
// invalid_design_document refusal when it is not a function.
function compileMap(source, viewName) {
  if (typeof source !== 'string' || source.trim() === '') {
    throw new QueryError(400, 'invalid_design_document', `View \`${viewName}\` has no map function.`);
  }
  let fn;
  try {
    fn = new vm.Script(`(${source})`, { filename: `${viewName}.map.js` }).runInNewContext({});
  } catch (e) {
    throw new QueryError(400, 'invalid_design_document',
      `Syntax error in the map function of the view \`${viewName}': ${e.message}`);
  }
  if (typeof fn !== 'function') {
    throw new QueryError(400, 'invalid_design_document',
      `The map function of the view \`${viewName}' is not a function.`);
  }
  return source;
}

function validateDesign(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    throw new QueryError(400, 'bad_request', 'Document must be a JSON object');
  }
  const views = body.views === undefined ? {} : body.views;
  if (views === null || typeof views !== 'object' || Array.isArray(views)) {
    throw new QueryError(400, 'invalid_design_document', '`views` is not a JSON object.');
  }
  for (const [name, view] of Object.entries(views)) {
    if (view === null || typeof view !== 'object') {
      throw new QueryError(400, 'invalid_design_document', `View \`${name}\` is not a JSON object.`);
    }
    compileMap(view.map, name);
  }
}

// CouchDB collation: null < false < true < numbers < strings < arrays < objects.
function typeRank(v) {
  if (v === null || v === undefined) return 0;
  if (v === false) return 1;
  if (v === true) return 2;
  if (typeof v === 'number') return 3;
  if (typeof v === 'string') return 4;
  if (Array.isArray(v)) return 5;
  return 6;
}

function collate(a, b) {
  const ra = typeRank(a), rb = typeRank(b);
  if (ra !== rb) return ra - rb;
  switch (ra) {
    case 3: return a - b;
    case 4: return a < b ? -1 : a > b ? 1 : 0;
    case 5: {
      for (let i = 0; i < Math.min(a.length, b.length); i++) {
        const c = collate(a[i], b[i]);
        if (c !== 0) return c;
      }
      return a.length - b.length;
    }
    case 6: {
      const ka = Object.keys(a), kb = Object.keys(b);
      for (let i = 0; i < Math.min(ka.length, kb.length); i++) {
        const c = collate(ka[i], kb[i]) || collate(a[ka[i]], b[kb[i]]);
        if (c !== 0) return c;
      }
      return ka.length - kb.length;
    }
    default: return 0;
  }
}

function docForMap(key, entry) {
  const text = entry.value.toString('utf8');
  const meta = { id: key, rev: `1-${entry.cas.toString(16)}`, flags: entry.flags, expiration: entry.expiry };
  try {
    return { doc: JSON.parse(text), meta: Object.assign(meta, { type: 'json' }) };
  } catch (e) {
    return { doc: entry.value.toString('base64'), meta: Object.assign(meta, { type: 'base64' }) };
  }
}

// include_docs: the document beside its row, as Couchbase 2.x answers it.
function includedDoc(bucket, id) {
  const entry = bucket.docs.get(id);
  if (!entry || expired(entry)) return null;
  const { doc, meta } = docForMap(id, entry);
  const out = { meta: { id, rev: meta.rev, expiration: meta.expiration, flags: meta.flags } };
  if (meta.type === 'json') out.json = doc;
  else out.base64 = doc;
  return out;
}

function expired(entry) {
  // memcached: above 30 days the expiry is an absolute Unix time.
  return entry.expiry > 2592000 && entry.expiry * 1000 < Date.now();
}

// The bytes a row takes in the index: its key's and its value's JSON text.
function emittedBytes(row) {
  return Buffer.byteLength(JSON.stringify(row.key)) + Buffer.byteLength(JSON.stringify(row.value));
}

// store: the view size limit (viewSizeLimit, viewsVersion); none for no limit.
function runMap(source, bucket, store) {
  const limit = store ? store.viewSizeLimit : Infinity;
  const version = `${bucket.docs.version}/${store ? store.viewsVersion : 0}`;
  const cached = bucket.viewCache && bucket.viewCache.get(source);
  if (cached && cached.version === version && !cached.expiring) return cached.rows;
  const rows = [];
  let expiring = false;
  let current = null;
  let docRows = [];
  const sandbox = {
    emit: (key, value) => {
      docRows.push({ id: current, key: key === undefined ? null : key, value: value === undefined ? null : value });
    },
    log: () => {},
  };
  const fn = new vm.Script(`(${source})`).runInNewContext(sandbox);
  for (const [key, entry] of bucket.docs) {
    if (entry.expiry > 0) expiring = true;
    if (expired(entry)) continue;
    const { doc, meta } = docForMap(key, entry);
    current = key;
    docRows = [];
    try {
      // A copy, so a map function that changes its document changes nothing stored.
      fn(JSON.parse(JSON.stringify(doc)), meta);
    } catch (e) {
      // skipped, as the real server logs and skips
      continue;
    }
    // A document whose rows pass the size limit is left out of the index, as the real server does.
    if (docRows.reduce((n, r) => n + emittedBytes(r), 0) > limit) continue;
    rows.push(...docRows);
  }
  rows.sort((a, b) => collate(a.key, b.key) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  if (bucket.viewCache) bucket.viewCache.set(source, { version, rows, expiring });
  return rows;
}

function jsonParam(params, name) {
  if (!params.has(name)) return undefined;
  const text = params.get(name);
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new QueryError(400, 'query_parse_error', `Invalid JSON value for parameter \`${name}\`: ${text}`);
  }
}

function intParam(params, name, min) {
  if (!params.has(name)) return undefined;
  const text = params.get(name);
  if (!/^\s*-?\d+\s*$/.test(text) || Number(text) < min) {
    throw new QueryError(400, 'query_parse_error', `Invalid value for integer parameter \`${name}\`: ${JSON.stringify(text)}`);
  }
  return Number(text);
}

function boolParam(params, name, dflt) {
  if (!params.has(name)) return dflt;
  const text = params.get(name);
  if (text === 'true') return true;
  if (text === 'false') return false;
  throw new QueryError(400, 'query_parse_error', `Invalid value for boolean parameter \`${name}\`: ${JSON.stringify(text)}`);
}

// The first index of rows (sorted) at which before(row) turns false.
function lowerBound(rows, before) {
  let lo = 0, hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (before(rows[mid])) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function compareIds(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Answers one view query: { total_rows, rows }.  Rows are in (key, document id)
// order as the server's index keeps them; startkey_docid and endkey_docid (plain
// texts, not JSON) move the range's ends within the rows of the start and end key,
// and the start is found by a search of the index, so a page that continues from
// the last row read costs the same wherever it starts (skip walks the rows).
// failure: a node of the merge failing on this query (failedPage); none for a
// query every node answers.  on_error is "continue" (the default) or "stop".
function queryView(source, bucket, params, store, failure) {
  const limit = intParam(params, 'limit', 0);
  const skip = intParam(params, 'skip', 0) || 0;
  if (params.has('stale') && !['ok', 'false', 'update_after'].includes(params.get('stale'))) {
    throw new QueryError(400, 'query_parse_error', 'Invalid value for parameter `stale`: ' + JSON.stringify(params.get('stale')));
  }
  const onError = params.has('on_error') ? params.get('on_error') : 'continue';
  if (onError !== 'continue' && onError !== 'stop') {
    throw new QueryError(400, 'bad_request',
      `Invalid value (\`${onError}\`) for the parameter \`on_error\`. It must be \`continue\` (default) or \`stop\`.`);
  }
  const descending = boolParam(params, 'descending', false);
  const includeDocs = boolParam(params, 'include_docs', false);
  const inclusiveEnd = boolParam(params, 'inclusive_end', true);
  const key = jsonParam(params, 'key');
  const keys = jsonParam(params, 'keys');
  let startkey = jsonParam(params, 'startkey');
  if (startkey === undefined) startkey = jsonParam(params, 'start_key');
  let endkey = jsonParam(params, 'endkey');
  if (endkey === undefined) endkey = jsonParam(params, 'end_key');
  const startDocid = params.has('startkey_docid') ? params.get('startkey_docid') : undefined;
  const endDocid = params.has('endkey_docid') ? params.get('endkey_docid') : undefined;

  const all = runMap(source, bucket, store);
  let rows = descending ? all.slice().reverse() : all;
  if (key !== undefined) rows = rows.filter((r) => collate(r.key, key) === 0);
  if (keys !== undefined) {
    if (!Array.isArray(keys)) throw new QueryError(400, 'query_parse_error', '`keys` is not an array.');
    rows = keys.flatMap((k) => rows.filter((r) => collate(r.key, k) === 0));
  }
  const dir = descending ? -1 : 1;
  // Where a row stands against the range's start or end: key first, then the document id.
  const against = (r, k, docid) => {
    const c = dir * collate(r.key, k);
    return c !== 0 || docid === undefined ? c : dir * compareIds(r.id, docid);
  };
  const sorted = keys === undefined;
  let from = 0;
  if (startkey !== undefined) {
    const before = (r) => against(r, startkey, startDocid) < 0;
    if (sorted) from = lowerBound(rows, before);
    else rows = rows.filter((r) => !before(r));
  }
  let to = rows.length;
  if (endkey !== undefined) {
    const inside = (r) => {
      const c = against(r, endkey, endDocid);
      return inclusiveEnd ? c <= 0 : c < 0;
    };
    if (sorted) {
      to = Math.max(from, lowerBound(rows, inside));
    } else {
      rows = rows.filter(inside);
      to = rows.length;
    }
  }
  const first = from + skip;
  const last = limit === undefined ? to : Math.min(to, first + limit);
  const answer = failure ? failedPage(all, rows, from, to, skip, limit, failure, onError)
    : { total_rows: all.length, rows: first < last ? rows.slice(first, last) : [] };
  if (includeDocs) answer.rows = answer.rows.map((r) => Object.assign({}, r, { doc: includedDoc(bucket, r.id) }));
  return answer;
}

// A query whose merge finds one node failing (failure: { nodeOf(row), node,
// from, reason, after }): the node streams its first `after` rows of the range
// and then fails (0: before its row count).  As couch_httpd_view_merger's
// http_sender answers, with HTTP 200 either way: on_error=continue (the
// default) leaves the node's further rows out, the other nodes' rows still
// filling the page, and adds "errors": [{from, reason}] after the rows;
// on_error=stop ends the reply at the error with the rows merged before it.
// A page the merge filled before the node failed has no error.
function failedPage(all, rows, from, to, skip, limit, failure, onError) {
  const error = { from: failure.from, reason: failure.reason };
  const own = (r) => failure.nodeOf(r) === failure.node;
  // Where the node's stream breaks: at its row after the ones it sent.
  let breakAt = from;
  if (failure.after > 0) {
    let sent = 0;
    breakAt = to;
    for (let i = from; i < to; i++) {
      if (own(rows[i]) && ++sent > failure.after) {
        breakAt = i;
        break;
      }
    }
    const last = limit === undefined ? to : Math.min(to, from + skip + limit);
    if (breakAt >= last) return { total_rows: all.length, rows: rows.slice(Math.min(from + skip, last), last) };
  }
  // A node that failed before its row count adds none to total_rows.
  const total = failure.after > 0 ? all.length : all.filter((r) => !own(r)).length;
  if (onError === 'stop') {
    if (failure.after === 0) return { total_rows: 0, rows: [], errors: [error] };
    const first = from + skip;
    const end = limit === undefined ? breakAt : Math.min(breakAt, first + limit);
    return { total_rows: total, rows: first < end ? rows.slice(first, end) : [], errors: [error] };
  }
  const merged = [];
  let skipped = 0;
  for (let i = from; i < to && (limit === undefined || merged.length < limit); i++) {
    if (i >= breakAt && own(rows[i])) continue;
    if (skipped < skip) skipped++;
    else merged.push(rows[i]);
  }
  return { total_rows: total, rows: merged, errors: [error] };
}

module.exports = { QueryError, validateDesign, queryView, collate };
