// The test server's in-memory databases.  Documents are kept exactly as the
// client sent them (every BSON value in its typed wrapper); queries, sorts and
// aggregations run with mingo over a plain "view" of each document, mapped back
// to the stored document afterwards.
'use strict';

const crypto = require('crypto');
const { BSON, Int32, Double, Long, ObjectId, Binary, Timestamp, Decimal128, BSONRegExp, UUID } = require('bson');
const mingo = require('mingo');
require('mingo/init/system');

class StoreError extends Error {
  constructor(code, codeName, msg, extra) { super(msg); this.code = code; this.codeName = codeName; this.extra = extra; }
}
const fail = (code, codeName, msg, extra) => { throw new StoreError(code, codeName, msg, extra); };

// The version the server answers as ([major, minor]): what it evaluates and how it orders an update follow it.
let serverVersion = [6, 0];
function setServerVersion(major, minor) { serverVersion = [major, minor]; }
const atLeast = (major, minor) => serverVersion[0] > major || (serverVersion[0] === major && serverVersion[1] >= minor);
const expressions = require('./expressions')(fail, () => serverVersion);

function num(v) {
  if (v == null) return 0;
  if (typeof v === 'number') return v;
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (v._bsontype === 'Long' || v._bsontype === 'Timestamp') return v.toNumber();
  if (v._bsontype === 'Decimal128') return parseFloat(v.toString());
  if (typeof v.valueOf === 'function') return Number(v.valueOf());
  return Number(v);
}

// ---------------------------------------------------------------- views
const TAG = '\u0001';
function toView(v) {
  if (v === null || v === undefined) return v;
  const t = typeof v;
  if (t === 'number' || t === 'string' || t === 'boolean') return v;
  if (v instanceof Date) return v;
  if (Array.isArray(v)) return v.map(toView);
  switch (v._bsontype) {
    case 'Int32': case 'Double': return v.valueOf();
    case 'Long': return v.toNumber();
    case 'Timestamp': return v.toNumber();
    case 'Decimal128': return parseFloat(v.toString());
    case 'ObjectId': return `${TAG}oid:${v.toHexString()}`;
    case 'Binary': {
      const bytes = Buffer.from(v.buffer.subarray(0, v.position));
      const body = bytes.length <= 64 ? bytes.toString('base64') : 'md5:' + crypto.createHash('md5').update(bytes).digest('hex');
      return `${TAG}bin:${v.sub_type}:${body}`;
    }
    case 'BSONRegExp': return new RegExp(v.pattern, v.options.replace(/[^imsu]/g, ''));
    case 'MinKey': return `${TAG}minkey`;
    case 'MaxKey': return `${TAG}maxkey`;
    case 'Code': return v.code;
    case 'BSONSymbol': return v.value;
    default: break;
  }
  if (v instanceof RegExp) return v;
  const o = {};
  for (const k of Object.keys(v)) o[k] = toView(v[k]);
  return o;
}
// Values computed by aggregation come back from the view world.
function fromView(v) {
  if (v === null || v === undefined) return v;
  if (typeof v === 'number') return Number.isInteger(v) && v >= -2147483648 && v <= 2147483647 ? new Int32(v) : new Double(v);
  if (typeof v === 'string') {
    if (v.startsWith(`${TAG}oid:`)) return ObjectId.createFromHexString(v.slice(5));
    if (v.startsWith(`${TAG}bin:`)) {
      const [, sub, body] = v.slice(5).match(/^(\d+):(.*)$/) || [];
      if (body !== undefined && !body.startsWith('md5:')) return new Binary(Buffer.from(body, 'base64'), Number(sub));
    }
    return v;
  }
  if (typeof v === 'boolean' || v instanceof Date) return v;
  if (v instanceof RegExp) return new BSONRegExp(v.source, v.flags);
  if (Array.isArray(v)) return v.map(fromView);
  if (v._bsontype) return v;
  const o = {};
  for (const k of Object.keys(v)) o[k] = fromView(v[k]);
  return o;
}
const viewKey = (v) => JSON.stringify(toView(v), (k, x) => (x instanceof RegExp ? `/${x.source}/${x.flags}` : x));

function clone(v) {
  if (v === null || typeof v !== 'object' || v instanceof Date) return v instanceof Date ? new Date(v.getTime()) : v;
  if (Array.isArray(v)) return v.map(clone);
  if (v._bsontype) {
    if (v._bsontype === 'Binary') return new Binary(Buffer.from(v.buffer.subarray(0, v.position)), v.sub_type);
    return v; // the other wrappers are not changed in place
  }
  const o = {};
  for (const k of Object.keys(v)) o[k] = clone(v[k]);
  return o;
}

// ---------------------------------------------------------------- paths
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && !v._bsontype && !(v instanceof Date) && !(v instanceof RegExp);

function getPath(doc, path) {
  let cur = doc;
  for (const part of path.split('.')) {
    if (cur === null || cur === undefined) return undefined;
    if (Array.isArray(cur)) {
      if (/^\d+$/.test(part)) cur = cur[Number(part)];
      else return undefined;
    } else if (isPlainObject(cur)) cur = cur[part];
    else return undefined;
  }
  return cur;
}
function setPath(doc, path, value) {
  const parts = path.split('.');
  let cur = doc;
  for (let i = 0; i < parts.length - 1; i++) {
    const p = parts[i];
    let next = Array.isArray(cur) ? cur[Number(p)] : cur[p];
    if (next === undefined || next === null) {
      next = {};
      if (Array.isArray(cur)) cur[Number(p)] = next; else cur[p] = next;
    } else if (!isPlainObject(next) && !Array.isArray(next)) {
      fail(28, 'PathNotViable', `Cannot create field '${parts[i + 1]}' in element {${p}: ${JSON.stringify(toView(next))}}`);
    }
    cur = next;
  }
  const last = parts[parts.length - 1];
  if (Array.isArray(cur)) {
    const idx = Number(last);
    while (cur.length < idx) cur.push(null);
    cur[idx] = value;
  } else cur[last] = value;
}
function unsetPath(doc, path) {
  const parts = path.split('.');
  const parent = parts.length === 1 ? doc : getPath(doc, parts.slice(0, -1).join('.'));
  const last = parts[parts.length - 1];
  if (Array.isArray(parent)) { if (/^\d+$/.test(last) && Number(last) < parent.length) parent[Number(last)] = null; }
  else if (isPlainObject(parent)) delete parent[last];
}

// ---------------------------------------------------------------- typed arithmetic
function numKind(v) {
  if (typeof v === 'number') return Number.isInteger(v) && Math.abs(v) <= 2147483647 ? 'int' : 'double';
  if (!v || !v._bsontype) return null;
  return { Int32: 'int', Double: 'double', Long: 'long', Decimal128: 'decimal' }[v._bsontype] || null;
}
function arith(a, b, op) {
  const ka = numKind(a), kb = numKind(b);
  if (!ka || !kb) return null;
  const f = op === 'add' ? (x, y) => x + y : (x, y) => x * y;
  if (ka === 'decimal' || kb === 'decimal') return Decimal128.fromString(String(f(num(a), num(b))));
  if (ka === 'double' || kb === 'double') return new Double(f(num(a), num(b)));
  if (ka === 'long' || kb === 'long') {
    const la = Long.fromValue(ka === 'long' ? a : Long.fromNumber(num(a)));
    const lb = kb === 'long' ? b : Long.fromNumber(num(b));
    return op === 'add' ? la.add(lb) : la.multiply(lb);
  }
  const r = f(num(a), num(b));
  return r >= -2147483648 && r <= 2147483647 ? new Int32(r) : Long.fromNumber(r);
}
const typeName = (v) => v === null ? 'null' : v === undefined ? 'missing' : Array.isArray(v) ? 'array'
  : v instanceof Date ? 'date' : typeof v === 'string' ? 'string' : typeof v === 'boolean' ? 'bool'
    : v._bsontype ? v._bsontype.toLowerCase() : 'object';

function compareViews(a, b) {
  const va = toView(a), vb = toView(b);
  if (va instanceof Date && vb instanceof Date) return va - vb;
  if (typeof va === typeof vb && (typeof va === 'number' || typeof va === 'string')) return va < vb ? -1 : va > vb ? 1 : 0;
  const order = (x) => x === null || x === undefined ? 1 : typeof x === 'number' ? 2 : typeof x === 'string' ? 3 : typeof x === 'object' ? 4 : typeof x === 'boolean' ? 8 : 9;
  return order(va) - order(vb);
}
function matchesElement(el, cond) {
  const v = toView(el);
  if (isPlainObject(cond)) {
    const keys = Object.keys(cond);
    const q = toView(cond);
    if (keys.length && keys.every(k => k.startsWith('$'))) return new mingo.Query({ v: q }).test({ v });
    if (!isPlainObject(el)) return false;
    return new mingo.Query(q).test(v);
  }
  return viewKey(el) === viewKey(cond);
}

// ---------------------------------------------------------------- updates
const UPDATE_OPS = new Set(['$set', '$unset', '$inc', '$mul', '$min', '$max', '$rename', '$push', '$addToSet', '$pull',
  '$pullAll', '$pop', '$currentDate', '$setOnInsert']);

// The order mongod applies an update's fields in, which is the order it appends
// new fields in (the manual's Update Operators, "Behavior"): field names
// compared part by part, lexicographically, and from 5.0 numeric names by
// their number.
function comparePaths(a, b) {
  const pa = a.split('.'), pb = b.split('.');
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    if (pa[i] === pb[i]) continue;
    if (atLeast(5, 0) && /^\d+$/.test(pa[i]) && /^\d+$/.test(pb[i])) return BigInt(pa[i]) < BigInt(pb[i]) ? -1 : 1;
    return Buffer.compare(Buffer.from(pa[i]), Buffer.from(pb[i]));
  }
  return pa.length - pb.length;
}

function applyUpdate(doc, update, isInsert) {
  const before = viewKey(doc);
  const changes = [];
  for (const op of Object.keys(update)) {
    if (!UPDATE_OPS.has(op)) {
      fail(9, 'FailedToParse', `Unknown modifier: ${op}. Expected a valid update modifier or pipeline-style update specified as an array`);
    }
    const fields = update[op];
    if (!isPlainObject(fields)) fail(9, 'FailedToParse', `Modifiers operate on fields but we found type ${typeName(fields)} instead.`);
    for (const path of Object.keys(fields)) {
      // An update operator reaches a top-level field named with a leading "$" only
      // through an aggregation pipeline's $setField (the manual's "Dollar-Prefixed Field Names").
      if (path.startsWith('$')) fail(52, 'DollarPrefixedFieldName', `The dollar ($) prefixed field '${path}' in '${path}' is not valid for storage.`);
      changes.push([op, path]);
    }
  }
  changes.sort((x, y) => comparePaths(x[1], y[1]));
  for (const [op, path] of changes) {
    const fields = update[op];
    if (path === '_id' || path.startsWith('_id.')) {
      if (op === '$setOnInsert' && isInsert) { setPath(doc, path, clone(fields[path])); continue; }
      if (op === '$set' && viewKey(getPath(doc, path)) === viewKey(fields[path])) continue;
      fail(66, 'ImmutableField', "Performing an update on the path '_id' would modify the immutable field '_id'");
    }
    const arg = fields[path];
    const cur = getPath(doc, path);
    switch (op) {
      case '$set': setPath(doc, path, clone(arg)); break;
      case '$setOnInsert': if (isInsert) setPath(doc, path, clone(arg)); break;
      case '$unset': unsetPath(doc, path); break;
      case '$inc': case '$mul': {
        if (!numKind(arg)) fail(14, 'TypeMismatch', `Cannot ${op === '$inc' ? 'increment' : 'multiply'} with non-numeric argument: {${path}: ${JSON.stringify(toView(arg))}}`);
        if (cur === undefined) { setPath(doc, path, op === '$inc' ? arg : arith(arg, new Int32(0), 'mul')); break; }
        const r = arith(cur, arg, op === '$inc' ? 'add' : 'mul');
        if (!r) fail(14, 'TypeMismatch', `Cannot apply ${op} to a value of non-numeric type. {_id: ${JSON.stringify(toView(doc._id))}} has the field '${path}' of non-numeric type ${typeName(cur)}`);
        setPath(doc, path, r);
        break;
      }
      case '$min': case '$max':
        if (cur === undefined || (op === '$min' ? compareViews(arg, cur) < 0 : compareViews(arg, cur) > 0)) setPath(doc, path, clone(arg));
        break;
      case '$rename':
        if (typeof arg !== 'string') fail(2, 'BadValue', `The 'to' field for $rename must be a string: ${path}: ${JSON.stringify(toView(arg))}`);
        if (cur !== undefined) { unsetPath(doc, path); setPath(doc, arg, cur); }
        break;
      case '$push': case '$addToSet': {
        let items = [arg];
        let slice, position;
        if (isPlainObject(arg) && arg.$each !== undefined) {
          if (!Array.isArray(arg.$each)) fail(2, 'BadValue', `The argument to $each in ${op} must be an array but it was of type: ${typeName(arg.$each)}`);
          items = arg.$each;
          if (arg.$slice !== undefined) slice = num(arg.$slice);
          if (arg.$position !== undefined) position = num(arg.$position);
        }
        let arr = cur;
        if (arr === undefined) { arr = []; setPath(doc, path, arr); }
        else if (!Array.isArray(arr)) {
          fail(2, 'BadValue', `The field '${path}' must be an array but is of type ${typeName(arr)} in document {_id: ${JSON.stringify(toView(doc._id))}}`);
        }
        for (const it of items) {
          if (op === '$addToSet' && arr.some(x => viewKey(x) === viewKey(it))) continue;
          if (position !== undefined && op === '$push') arr.splice(position < 0 ? Math.max(0, arr.length + position) : position, 0, clone(it));
          else arr.push(clone(it));
          if (position !== undefined) position++;
        }
        if (slice !== undefined) {
          const kept = slice >= 0 ? arr.slice(0, slice) : arr.slice(slice);
          arr.length = 0; arr.push(...kept);
        }
        break;
      }
      case '$pull': case '$pullAll':
        if (cur === undefined) break;
        if (!Array.isArray(cur)) fail(2, 'BadValue', 'Cannot apply $pull to a non-array value');
        if (op === '$pull') setPath(doc, path, cur.filter(x => !matchesElement(x, arg)));
        else {
          if (!Array.isArray(arg)) fail(2, 'BadValue', `$pullAll requires an array argument but was given a ${typeName(arg)}`);
          const keys = new Set(arg.map(viewKey));
          setPath(doc, path, cur.filter(x => !keys.has(viewKey(x))));
        }
        break;
      case '$pop':
        if (cur === undefined) break;
        if (!Array.isArray(cur)) fail(14, 'TypeMismatch', `Path '${path}' contains an element of non-array type '${typeName(cur)}'`);
        if (num(arg) < 0) cur.shift(); else cur.pop();
        break;
      case '$currentDate':
        if (isPlainObject(arg) && arg.$type === 'timestamp') setPath(doc, path, new Timestamp({ t: Math.floor(Date.now() / 1000), i: 1 }));
        else setPath(doc, path, new Date());
        break;
      default: break;
    }
  }
  return viewKey(doc) !== before;
}

function isOperatorUpdate(u) {
  const keys = Object.keys(u || {});
  return keys.length > 0 && keys[0].startsWith('$');
}

function idFirst(doc) {
  if (!('_id' in doc) || Object.keys(doc)[0] === '_id') return doc;
  const o = { _id: doc._id };
  for (const k of Object.keys(doc)) if (k !== '_id') o[k] = doc[k];
  return o;
}

function equalityFields(filter, out) {
  for (const k of Object.keys(filter || {})) {
    const v = filter[k];
    if (k === '$and' && Array.isArray(v)) { v.forEach(x => equalityFields(x, out)); continue; }
    if (k.startsWith('$')) continue;
    if (isPlainObject(v) && Object.keys(v).some(x => x.startsWith('$'))) {
      if (v.$eq !== undefined) setPath(out, k, clone(v.$eq));
      continue;
    }
    setPath(out, k, clone(v));
  }
  return out;
}

// ---------------------------------------------------------------- filters
// A filter as a test of a stored document (and its view): a top-level $expr
// whose operators are evaluated here is evaluated over the typed document,
// after the rest of the filter matched; any other filter goes to mingo.
function compileFilter(filter) {
  if (!filter || Object.keys(filter).length === 0) return null;
  if (filter.$expr !== undefined && expressions.supported(filter.$expr)) {
    const { $expr, ...rest } = filter;
    const q = Object.keys(rest).length ? new mingo.Query(toView(rest)) : null;
    return (d, v) => (!q || q.test(v)) && expressions.truthy(expressions.evaluate($expr, d));
  }
  const q = new mingo.Query(toView(filter));
  return (d, v) => q.test(v);
}

// ---------------------------------------------------------------- pipeline-style updates
// An update given as an aggregation pipeline (MongoDB 4.2): the stages an
// update takes that this server evaluates, each over the document the one
// before made.  The _id stays as it was ("ImmutableField" otherwise); a
// document made without one gets it back first.
function applyPipeline(old, stages) {
  if (!atLeast(4, 2)) fail(14, 'TypeMismatch', "BSON field 'update.updates.u' is the wrong type 'array', expected type 'object'");
  let doc = clone(old);
  for (const stage of stages) {
    const keys = isPlainObject(stage) ? Object.keys(stage) : [];
    if (keys.length !== 1) fail(40323, 'Location40323', 'A pipeline stage specification object must contain exactly one field.');
    const arg = stage[keys[0]];
    const evaluate = (e) => {
      if (!expressions.supported(e)) fail(168, 'InvalidPipelineOperator', `this test server does not evaluate ${JSON.stringify(toView(e))}`);
      return expressions.evaluate(e, doc);
    };
    switch (keys[0]) {
      case '$replaceWith': case '$replaceRoot': {
        const made = evaluate(keys[0] === '$replaceRoot' ? (arg || {}).newRoot : arg);
        if (!isPlainObject(made)) {
          fail(40228, 'Location40228', `'replacement document' must evaluate to an object, but resulting value was: ${JSON.stringify(toView(made))}. Type of resulting value: '${expressions.typeName(made)}'.`);
        }
        doc = made;
        break;
      }
      case '$set': case '$addFields':
        for (const path of Object.keys(arg)) {
          const v = evaluate(arg[path]);
          if (v === undefined) unsetPath(doc, path); else setPath(doc, path, v);
        }
        break;
      case '$unset':
        for (const path of Array.isArray(arg) ? arg : [arg]) {
          if (typeof path !== 'string') fail(31120, 'Location31120', '$unset specification must be a string or an array containing only string values');
          unsetPath(doc, path);
        }
        break;
      default:
        fail(72, 'InvalidOptions', `${keys[0]} is not allowed to be used within an update`);
    }
  }
  if (doc._id === undefined) doc = { _id: old._id, ...doc };
  else if (!expressions.valuesEqual(doc._id, old._id)) fail(66, 'ImmutableField', "Performing an update on the path '_id' would modify the immutable field '_id'");
  return idFirst(clone(doc));
}

// ---------------------------------------------------------------- projection
function project(doc, projection) {
  if (!projection || Object.keys(projection).length === 0) return doc;
  const keys = Object.keys(projection);
  const truthy = (v) => isPlainObject(v) ? true : num(v) !== 0;
  // {_id: 1} alone includes the _id only, as mongod does.
  const inclusion = keys.some(k => k !== '_id' && truthy(projection[k])) || (keys.length === 1 && keys[0] === '_id' && truthy(projection._id));
  const idWanted = projection._id === undefined ? true : truthy(projection._id);
  if (inclusion) {
    const out = {};
    if (idWanted && doc._id !== undefined) out._id = doc._id;
    for (const k of keys) {
      if (k === '_id' || !truthy(projection[k])) continue;
      const v = getPath(doc, k);
      if (v !== undefined) setPath(out, k, v);
    }
    return out;
  }
  const out = clone(doc);
  for (const k of keys) if (!truthy(projection[k])) unsetPath(out, k);
  return out;
}

// ---------------------------------------------------------------- collections
function indexName(key) {
  return Object.keys(key).map(k => `${k}_${typeof key[k] === 'string' ? key[k] : num(key[k])}`).join('_');
}

// Documents a query looked at, as the server's serverStatus counts them
// (metrics.queryExecutor.scannedObjects).
const queryStats = { scannedObjects: 0 };

class Collection {
  constructor(db, name, options) {
    this.db = db; this.name = name; this.options = options || {};
    this.uuid = new UUID();
    this.docs = [];
    // Unique indexes keep a map from key to document, so checks do not scan the collection.
    this.indexes = [{ definition: { v: new Int32(2), key: { _id: new Int32(1) }, name: '_id_' }, unique: true, keys: new Map() }];
    this.views = new WeakMap();
    // Set while an open cursor reads this.docs: a change then goes to a copy,
    // so the cursor goes on over the documents as they were when it opened.
    this.docsShared = false;
  }
  ns() { return `${this.db}.${this.name}`; }
  view(d) {
    let v = this.views.get(d);
    if (!v) { v = toView(d); this.views.set(d, v); }
    return v;
  }
  size() { return this.docs.reduce((a, d) => a + BSON.calculateObjectSize(d), 0); }

  static keyOf(idx, d) {
    return JSON.stringify(Object.keys(idx.definition.key).map(f => { const x = getPath(d, f); return x === undefined ? null : toView(x); }));
  }

  duplicateError(idx, doc) {
    const fields = Object.keys(idx.definition.key);
    const shown = fields.map(f => `${f}: ${JSON.stringify(toView(getPath(doc, f)) ?? null)}`).join(', ');
    const keyValue = {}; fields.forEach(f => { keyValue[f] = getPath(doc, f) ?? null; });
    fail(11000, 'DuplicateKey', `E11000 duplicate key error collection: ${this.ns()} index: ${idx.definition.name} dup key: { ${shown} }`,
      { keyPattern: idx.definition.key, keyValue });
  }

  checkUnique(doc, self) {
    for (const idx of this.indexes) {
      if (!idx.unique) continue;
      const other = idx.keys.get(Collection.keyOf(idx, doc));
      if (other !== undefined && other !== self) this.duplicateError(idx, doc);
    }
  }
  indexDoc(doc) { for (const idx of this.indexes) if (idx.unique) idx.keys.set(Collection.keyOf(idx, doc), doc); }
  unindexDoc(doc) {
    for (const idx of this.indexes) {
      if (!idx.unique) continue;
      const k = Collection.keyOf(idx, doc);
      if (idx.keys.get(k) === doc) idx.keys.delete(k);
    }
  }
  removeDocs(gone) {
    for (const d of gone) this.unindexDoc(d);
    this.docs = this.docs.filter(d => !gone.has(d));
    this.docsShared = false;
  }
  // this.docs, to change in place.
  ownDocs() {
    if (this.docsShared) { this.docs = this.docs.slice(); this.docsShared = false; }
    return this.docs;
  }

  insert(doc) {
    if (!isPlainObject(doc)) fail(2, 'BadValue', 'document to insert must be an object');
    if (Array.isArray(doc._id)) fail(53, 'InvalidIdField', "The '_id' value cannot be of type array");
    let d = doc;
    if (d._id === undefined) d = { _id: new ObjectId(), ...d };
    d = idFirst(d);
    this.checkUnique(d, null);
    this.ownDocs().push(d);
    this.indexDoc(d);
    return d;
  }

  // The stored documents matching filter, in sort order, skipped and limited.
  matching(filter, sort) {
    // No filter and no order: every document in stored order, as a collection
    // scan gives them, without matching each one.
    const ordered = sort && Object.keys(sort).length;
    queryStats.scannedObjects += this.docs.length;
    if (!ordered && (!filter || Object.keys(filter).length === 0)) return this.docs.slice();
    const test = compileFilter(filter);
    const docs = test ? this.docs.filter(d => test(d, this.view(d))) : this.docs.slice();
    if (!ordered) return docs;
    const views = docs.map(d => this.view(d));
    const back = new Map(views.map((v, i) => [v, docs[i]]));
    const s = {}; for (const k of Object.keys(sort)) s[k] = num(sort[k]) < 0 ? -1 : 1;
    return new mingo.Query({}).find(views).sort(s).all().map(v => back.get(v));
  }

  find(filter, { sort, skip, limit, projection } = {}) {
    let docs = this.matching(filter, sort);
    if (skip) docs = docs.slice(num(skip));
    if (limit && num(limit) !== 0) docs = docs.slice(0, Math.abs(num(limit)));
    return docs.map(d => project(d, projection));
  }

  // What find gives, one document at a time as next() is called (undefined
  // after the last): a cursor reads only as far as its batches go, as the
  // server's collection scan does, so a first batch of a large collection does
  // not cost a look at every document.  A sort reads every match first.
  findLazily(filter, { sort, skip, limit, projection } = {}) {
    const ordered = sort && Object.keys(sort).length;
    const from = skip ? num(skip) : 0;
    if (ordered || from < 0) {
      const all = this.find(filter, { sort, skip, limit, projection });
      let at = 0;
      return { next: () => (at < all.length ? all[at++] : undefined) };
    }
    const test = compileFilter(filter);
    this.docsShared = true;
    const docs = this.docs;
    let at = 0, skipping = from;
    let left = limit && num(limit) !== 0 ? Math.abs(num(limit)) : Infinity;
    return {
      next: () => {
        while (left > 0 && at < docs.length) {
          const d = docs[at++];
          queryStats.scannedObjects++;
          if (test && !test(d, this.view(d))) continue;
          if (skipping > 0) { skipping--; continue; }
          left--;
          return project(d, projection);
        }
        return undefined;
      },
    };
  }

  distinct(key, filter) {
    const out = []; const seen = new Set();
    for (const d of this.matching(filter)) {
      const v = getPath(d, key);
      if (v === undefined) continue;
      for (const x of Array.isArray(v) ? v : [v]) {
        const k = viewKey(x);
        if (!seen.has(k)) { seen.add(k); out.push(x); }
      }
    }
    return out;
  }

  replaceDoc(old, repl) {
    if (repl._id !== undefined && viewKey(repl._id) !== viewKey(old._id)) {
      fail(66, 'ImmutableField', "After applying the update, the (immutable) field '_id' was found to have been altered to _id: " + JSON.stringify(toView(repl._id)));
    }
    for (const k of Object.keys(repl)) if (k.startsWith('$')) fail(52, 'DollarPrefixedFieldName', `The dollar ($) prefixed field '${k}' in '${k}' is not allowed in the context of an update's replacement document.`);
    const d = idFirst({ _id: old._id, ...clone(repl) });
    return d;
  }

  // Applies u to one stored document; returns [newDoc, modified].
  updateOne(old, u) {
    let next;
    if (Array.isArray(u)) next = applyPipeline(old, u);
    else if (isOperatorUpdate(u)) { next = clone(old); applyUpdate(next, u, false); }
    else next = this.replaceDoc(old, u || {});
    const modified = viewKey(next) !== viewKey(old);
    if (modified) {
      this.checkUnique(next, old);
      this.unindexDoc(old);
      const docs = this.ownDocs();
      docs[docs.indexOf(old)] = next;
      this.indexDoc(next);
    }
    return [next, modified];
  }

  upsertDoc(filter, u) {
    let doc;
    if (isOperatorUpdate(u)) { doc = equalityFields(filter, {}); applyUpdate(doc, u, true); }
    else { doc = clone(u || {}); const eq = equalityFields(filter, {}); if (doc._id === undefined && eq._id !== undefined) doc._id = eq._id; }
    return this.insert(doc);
  }

  update(filter, u, { multi, upsert }) {
    if (multi && u && !isOperatorUpdate(u) && !Array.isArray(u)) fail(9, 'FailedToParse', 'multi update is not supported for replacement-style update');
    if (Array.isArray(u) && upsert) fail(9, 'FailedToParse', 'an upsert with a pipeline-style update is not supported by this test server');
    let targets = this.matching(filter);
    if (!multi) targets = targets.slice(0, 1);
    if (targets.length === 0) {
      if (!upsert) return { n: 0, modified: 0 };
      const d = this.upsertDoc(filter, u);
      return { n: 1, modified: 0, upsertedId: d._id };
    }
    let modified = 0;
    for (const t of targets) if (this.updateOne(t, u)[1]) modified++;
    return { n: targets.length, modified };
  }

  remove(filter, justOne) {
    let targets = this.matching(filter);
    if (justOne) targets = targets.slice(0, 1);
    this.removeDocs(new Set(targets));
    return targets.length;
  }

  findAndModify(filter, { sort, remove, update, upsert, returnNew, fields }) {
    const target = this.matching(filter, sort)[0];
    if (remove) {
      if (!target) return { n: 0, value: null };
      this.removeDocs(new Set([target]));
      return { n: 1, value: project(target, fields) };
    }
    if (update === undefined) fail(9, 'FailedToParse', 'Either an update or remove=true must be specified');
    if (!target) {
      if (!upsert) return { n: 0, updatedExisting: false, value: null };
      const d = this.upsertDoc(filter, update);
      return { n: 1, updatedExisting: false, upsertedId: d._id, value: returnNew ? project(d, fields) : null };
    }
    const [next] = this.updateOne(target, update);
    return { n: 1, updatedExisting: true, value: project(returnNew ? next : target, fields) };
  }

  aggregate(pipeline) {
    // A first $match sees the stored documents as a find's filter does (countDocuments sends one).
    let docs = this.docs;
    let stages = pipeline;
    const first = pipeline.length && isPlainObject(pipeline[0]) ? Object.keys(pipeline[0]) : [];
    if (first.length === 1 && first[0] === '$match' && isPlainObject(pipeline[0].$match)) {
      const test = compileFilter(pipeline[0].$match);
      if (test) docs = docs.filter(d => test(d, this.view(d)));
      stages = pipeline.slice(1);
    }
    const views = docs.map(d => this.view(d));
    const back = new Map(views.map((v, i) => [v, docs[i]]));
    return aggregateOver(views, stages, back);
  }

  createIndex(definition) {
    if (!isPlainObject(definition.key) || Object.keys(definition.key).length === 0) fail(67, 'CannotCreateIndex', 'Index keys cannot be empty.');
    const s = { v: new Int32(2), key: definition.key, name: typeof definition.name === 'string' ? definition.name : indexName(definition.key) };
    // As the real server: "*" would be read as "every index" by dropIndexes.
    if (s.name === '*') fail(2, 'BadValue', "The index name '*' is not valid.");
    for (const k of Object.keys(definition)) if (!['v', 'key', 'name', 'ns'].includes(k)) s[k] = definition[k];
    const unique = !!definition.unique && num(definition.unique) !== 0;
    const sameKey = (a, b) => viewKey(a) === viewKey(b);
    for (const i of this.indexes) {
      if (i.definition.name === s.name) {
        if (sameKey(i.definition.key, s.key) && i.unique === unique) return;
        fail(86, 'IndexKeySpecsConflict', `An existing index has the same name as the requested index. When index names are not specified, they are auto generated and can cause conflicts. Please refer to our documentation. Requested index: ${JSON.stringify(toView(s))}, existing index: ${JSON.stringify(toView(i.definition))}`);
      }
      if (sameKey(i.definition.key, s.key)) fail(85, 'IndexOptionsConflict', `Index already exists with a different name: ${i.definition.name}`);
    }
    const idx = { definition: s, unique, keys: unique ? new Map() : null };
    if (unique) {
      for (const d of this.docs) {
        const k = Collection.keyOf(idx, d);
        if (idx.keys.has(k)) this.duplicateError(idx, d);
        idx.keys.set(k, d);
      }
    }
    this.indexes.push(idx);
  }

  dropIndex(which) {
    if (which === '*') { this.indexes = this.indexes.slice(0, 1); return; }
    let pos;
    if (typeof which === 'string') {
      pos = this.indexes.findIndex(i => i.definition.name === which);
      if (pos < 0) fail(27, 'IndexNotFound', `index not found with name [${which}]`);
    } else if (isPlainObject(which)) {
      pos = this.indexes.findIndex(i => viewKey(i.definition.key) === viewKey(which));
      if (pos < 0) fail(27, 'IndexNotFound', `can't find index with key: ${JSON.stringify(toView(which))}`);
    } else fail(14, 'TypeMismatch', 'dropIndexes needs an index name or key pattern');
    if (pos === 0) fail(72, 'InvalidOptions', 'cannot drop _id index');
    this.indexes.splice(pos, 1);
  }
}

// What mongod refuses in the stages mingo would run anyway.
const GROUP_ACCUMULATORS = ['$sum', '$avg', '$min', '$max', '$first', '$last', '$push', '$addToSet', '$count',
  '$stdDevPop', '$stdDevSamp', '$mergeObjects'];
function checkStage(k, arg) {
  switch (k) {
    case '$group': {
      if (!isPlainObject(arg)) fail(15947, 'Location15947', 'a group\'s fields must be specified in an object');
      if (!('_id' in arg)) fail(15955, 'Location15955', 'a $group stage must include an _id');
      for (const f of Object.keys(arg)) {
        if (f === '_id') continue;
        if (f.includes('.')) fail(40235, 'Location40235', `The field name '${f}' cannot contain '.'`);
        const acc = arg[f];
        if (!isPlainObject(acc) || Object.keys(acc).length !== 1) fail(40234, 'Location40234', `The field '${f}' must be an accumulator object`);
        const op = Object.keys(acc)[0];
        if (!GROUP_ACCUMULATORS.includes(op)) fail(15952, 'Location15952', `unknown group operator '${op}'`);
      }
      break;
    }
    case '$limit':
      if (typeof arg !== 'number' || !Number.isInteger(arg)) fail(15957, 'Location15957', 'the limit must be specified as a number');
      if (arg <= 0) fail(15958, 'Location15958', 'the limit must be positive');
      break;
    case '$skip':
      if (typeof arg !== 'number' || !Number.isInteger(arg)) fail(15972, 'Location15972', 'Argument to $skip must be a number');
      if (arg < 0) fail(15956, 'Location15956', 'Argument to $skip cannot be negative');
      break;
    case '$sort':
      if (!isPlainObject(arg)) fail(15973, 'Location15973', 'the $sort key pattern must be an object');
      if (Object.keys(arg).length === 0) fail(15976, 'Location15976', '$sort stage must have at least one sort key');
      break;
    case '$project':
      if (!isPlainObject(arg) || Object.keys(arg).length === 0) {
        fail(51272, 'Location51272', 'Invalid $project :: caused by :: a projection must have at least one field');
      }
      for (const f of Object.keys(arg)) if (f.startsWith('$')) fail(16410, 'Location16410', "Invalid $project :: caused by :: FieldPath field names may not start with '$'.");
      break;
    case '$out': case '$merge':
      fail(40324, 'Location40324', `Unrecognized pipeline stage name: '${k}'`);
      break;
    default: break;
  }
}

function aggregateOver(views, pipeline, back) {
  const stages = pipeline.map(toView);
  for (const s of stages) {
    const keys = isPlainObject(s) ? Object.keys(s) : [];
    if (keys.length !== 1) fail(40323, 'Location40323', 'A pipeline stage object must contain exactly one field.');
    checkStage(keys[0], s[keys[0]]);
  }
  // mingo keeps the input's _id where a $project computes a new one; such a
  // stage is run here, the stages between them by mingo.
  let docs = views;
  let run = [];
  for (const s of stages) {
    const k = Object.keys(s)[0];
    if (k === '$project' && computesId(s[k])) {
      docs = new mingo.Aggregator(run).run(docs);
      run = [];
      docs = projectComputingId(docs, s[k]);
    } else run.push(s);
  }
  const out = new mingo.Aggregator(run).run(docs);
  return out.map(v => (back && back.has(v) ? back.get(v) : fromView(v)));
}

function computesId(projection) {
  return '_id' in projection && typeof projection._id !== 'number' && typeof projection._id !== 'boolean';
}

// {$project: {_id: <expression>, ...}}: the expression's value becomes _id, first as mongod writes it.
function projectComputingId(docs, projection) {
  const { _id: idExpr, ...rest } = projection;
  const ids = new mingo.Aggregator([{ $project: { _id: 0, v: idExpr } }]).run(docs);
  const bodies = Object.keys(rest).length ? new mingo.Aggregator([{ $project: { ...rest, _id: 0 } }]).run(docs) : docs.map(() => ({}));
  return docs.map((d, i) => (ids[i].v === undefined ? bodies[i] : { _id: ids[i].v, ...bodies[i] }));
}

// ---------------------------------------------------------------- databases
const dbs = new Map(); // db -> Map(name -> Collection)

function checkName(db, name) {
  if (typeof name !== 'string' || name === '' || name.includes('$') || name.includes('\0') || name.startsWith('.') || name.endsWith('.')) {
    fail(73, 'InvalidNamespace', `Invalid collection name: ${name}`);
  }
  if (name.startsWith('system.') && !['system.js', 'system.users', 'system.roles', 'system.profile'].includes(name)) {
    fail(73, 'InvalidNamespace', `Invalid system namespace: ${db}.${name}`);
  }
}
function get(db, name) { const d = dbs.get(db); return d ? d.get(name) : undefined; }
function getOrCreate(db, name, options) {
  let c = get(db, name);
  if (c) return c;
  checkName(db, name);
  if (!dbs.has(db)) dbs.set(db, new Map());
  c = new Collection(db, name, options);
  dbs.get(db).set(name, c);
  return c;
}
function drop(db, name) { const d = dbs.get(db); if (d) { d.delete(name); if (d.size === 0) dbs.delete(db); } }
function dropDatabase(db) { dbs.delete(db); }
function databaseNames() { return [...dbs.keys()]; }
function collectionNames(db) { const d = dbs.get(db); return d ? [...d.keys()].sort() : []; }
function dbSize(db) { let s = 0; for (const n of collectionNames(db)) s += get(db, n).size() + 4096; return s; }
function rename(fdb, fcol, tdb, tcol, dropTarget) {
  const src = get(fdb, fcol);
  if (!src) fail(26, 'NamespaceNotFound', 'source namespace does not exist');
  checkName(tdb, tcol);
  if (get(tdb, tcol)) {
    if (!dropTarget) fail(48, 'NamespaceExists', 'target namespace exists');
    drop(tdb, tcol);
  }
  drop(fdb, fcol);
  if (!dbs.has(tdb)) dbs.set(tdb, new Map());
  src.db = tdb; src.name = tcol;
  dbs.get(tdb).set(tcol, src);
}
// What servers of version 2 kept in "system.namespaces".
function namespaces(db) {
  const out = [];
  for (const n of collectionNames(db)) {
    out.push({ name: `${db}.${n}` });
    for (const i of get(db, n).indexes) out.push({ name: `${db}.${n}.$${i.definition.name}` });
  }
  if (out.length) out.unshift({ name: `${db}.system.indexes` });
  return out;
}

module.exports = {
  StoreError, num, toView, fromView, get, getOrCreate, drop, dropDatabase, databaseNames, collectionNames, dbSize,
  rename, namespaces, checkName, aggregateOver, queryStats, setServerVersion,
};
