// Aggregation expressions evaluated over the stored documents with their BSON
// types, as mongod evaluates them: the $expr of a filter and the stages of a
// pipeline-style update.  mingo works on plain views that lose the types (an
// int32 1 and a double 1.0 look alike there), so the operators a client uses
// to compare stored values exactly are evaluated here; a filter whose $expr
// uses any other operator is left to mingo.
//
// What mongod does, from the MongoDB manual (Aggregation Operators, BSON Types,
// Comparison/Sort Order, Field Names with Periods and Dollar Signs):
// - $eq compares by the BSON comparison order: numbers of every type by their
//   value (1, 1.0, NumberLong(1) and NumberDecimal("1.0") are equal), strings
//   and symbols by their bytes, documents field by field in their order (names
//   and values), arrays element by element; NaN equals NaN.
// - $type names the stored type ("int", "double", "long", "decimal", ...) and
//   "missing" for a field the document lacks.
// - $and stops at the first false argument.
// - $getField, $setField and $unsetField (MongoDB 5.0) reach a field by its
//   whole name, dots and a leading "$" included.
'use strict';

const { Int32 } = require('bson');

class Unsupported extends Error {}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && !v._bsontype &&
  !(v instanceof Date) && !(v instanceof RegExp);

function typeName(v) {
  if (v === undefined) return 'missing';
  if (v === null) return 'null';
  switch (typeof v) {
    case 'string': return 'string';
    case 'boolean': return 'bool';
    case 'number': return Number.isInteger(v) && Math.abs(v) <= 2147483647 ? 'int' : 'double';
    case 'bigint': return 'long';
    default: break;
  }
  if (v instanceof Date) return 'date';
  if (Array.isArray(v)) return 'array';
  if (v instanceof RegExp) return 'regex';
  switch (v._bsontype) {
    case 'Int32': return 'int';
    case 'Double': return 'double';
    case 'Long': return 'long';
    case 'Decimal128': return 'decimal';
    case 'ObjectId': case 'ObjectID': return 'objectId';
    case 'Binary': return 'binData';
    case 'Timestamp': return 'timestamp';
    case 'BSONRegExp': return 'regex';
    case 'BSONSymbol': case 'Symbol': return 'symbol';
    case 'Code': return v.scope ? 'javascriptWithScope' : 'javascript';
    case 'MinKey': return 'minKey';
    case 'MaxKey': return 'maxKey';
    case 'DBRef': return 'object';
    default: return 'object';
  }
}

// The order classes of the BSON comparison order: values of different classes are never equal.
const CLASS = {
  missing: 0, minKey: 1, null: 5, int: 10, long: 10, double: 10, decimal: 10, string: 15, symbol: 15, object: 20,
  array: 25, binData: 30, objectId: 35, bool: 40, date: 45, timestamp: 47, regex: 50, javascript: 60,
  javascriptWithScope: 65, maxKey: 127,
};

// A number as an exact fraction n/d (or NaN or an infinity), so numbers of
// different types compare by their value without rounding.
function fromDouble(x) {
  if (Number.isNaN(x)) return { nan: true };
  if (!Number.isFinite(x)) return { inf: x > 0 ? 1 : -1 };
  if (x === 0) return { n: 0n, d: 1n };
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x);
  const hi = view.getUint32(0), lo = view.getUint32(4);
  const exponent = (hi >>> 20) & 0x7ff;
  let mantissa = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
  let e;
  if (exponent === 0) e = -1074;
  else { mantissa |= 1n << 52n; e = exponent - 1075; }
  const n = (hi >>> 31) ? -mantissa : mantissa;
  return e >= 0 ? { n: n << BigInt(e), d: 1n } : { n, d: 1n << BigInt(-e) };
}
function fromDecimal(text) {
  if (/^-?NaN$/i.test(text)) return { nan: true };
  if (/^-?Inf/i.test(text)) return { inf: text.startsWith('-') ? -1 : 1 };
  const m = /^([+-]?)(\d+)(?:\.(\d*))?(?:E([+-]?\d+))?$/i.exec(text);
  if (!m) return { nan: true };
  const frac = m[3] || '';
  const exponent = Number(m[4] || 0) - frac.length;
  let n = BigInt(m[2] + frac);
  if (m[1] === '-') n = -n;
  return exponent >= 0 ? { n: n * 10n ** BigInt(exponent), d: 1n } : { n, d: 10n ** BigInt(-exponent) };
}
function fraction(v) {
  switch (typeName(v)) {
    case 'int': return { n: BigInt(typeof v === 'number' ? v : v.value), d: 1n };
    case 'long': return { n: BigInt(v.toString()), d: 1n };
    case 'double': return fromDouble(typeof v === 'number' ? v : v.value);
    default: return fromDecimal(v.toString());
  }
}
function sameNumber(a, b) {
  const x = fraction(a), y = fraction(b);
  if (x.nan || y.nan) return !!(x.nan && y.nan);
  if (x.inf || y.inf) return x.inf === y.inf;
  return x.n * y.d === y.n * x.d;
}

const bytesOf = (bin) => Buffer.from(bin.buffer.subarray(0, bin.position));
const textOf = (v) => (typeof v === 'string' ? v : v.value !== undefined ? String(v.value) : v.toString());
const regexParts = (v) => (v instanceof RegExp ? [v.source, v.flags] : [v.pattern, v.options]);
// DBRef documents come out of the BSON reader as their own class; compared as the document they are.
const asDocument = (v) => (v && v._bsontype === 'DBRef' ? v.toJSON() : v);

function valuesEqual(a, b) {
  const ta = typeName(a), tb = typeName(b);
  if (CLASS[ta] !== CLASS[tb]) return false;
  switch (CLASS[ta]) {
    case CLASS.int: return sameNumber(a, b);
    case CLASS.string: return Buffer.compare(Buffer.from(textOf(a)), Buffer.from(textOf(b))) === 0;
    case CLASS.object: {
      const x = asDocument(a), y = asDocument(b);
      const kx = Object.keys(x), ky = Object.keys(y);
      return kx.length === ky.length && kx.every((k, i) => k === ky[i] && valuesEqual(x[k], y[k]));
    }
    case CLASS.array: return a.length === b.length && a.every((x, i) => valuesEqual(x, b[i]));
    case CLASS.binData: return a.sub_type === b.sub_type && Buffer.compare(bytesOf(a), bytesOf(b)) === 0;
    case CLASS.objectId: return a.toHexString() === b.toHexString();
    case CLASS.bool: return a === b;
    case CLASS.date: return a.getTime() === b.getTime();
    case CLASS.timestamp: return a.t === b.t && a.i === b.i;
    case CLASS.regex: { const [pa, fa] = regexParts(a), [pb, fb] = regexParts(b); return pa === pb && fa === fb; }
    case CLASS.javascript: return a.code === b.code;
    case CLASS.javascriptWithScope: return a.code === b.code && valuesEqual(a.scope, b.scope);
    default: return true; // missing, MinKey, null, MaxKey: one value each
  }
}

function truthy(v) {
  if (v === undefined || v === null || v === false) return false;
  if (CLASS[typeName(v)] === CLASS.int) return !sameNumber(v, 0);
  return true;
}

function shown(v) {
  try { return JSON.stringify(v); } catch (e) { return String(v); }
}

// The value at a field path ("a.b" of "$a.b"): through documents, and through
// arrays element by element (documents and arrays in them), as aggregation
// field paths go.
function navigate(v, parts) {
  if (parts.length === 0) return v;
  if (Array.isArray(v)) {
    const out = [];
    for (const el of v) {
      if (!Array.isArray(el) && !isPlainObject(el)) continue;
      const r = navigate(el, parts);
      if (r !== undefined) out.push(r);
    }
    return out;
  }
  if (!isPlainObject(v) || !Object.prototype.hasOwnProperty.call(v, parts[0])) return undefined;
  return navigate(v[parts[0]], parts.slice(1));
}

const KNOWN = new Set(['$literal', '$and', '$or', '$not', '$eq', '$ne', '$type', '$in', '$size', '$objectToArray',
  '$arrayElemAt', '$map', '$let', '$getField', '$setField', '$unsetField', '$mergeObjects']);
const FROM_5_0 = new Set(['$getField', '$setField', '$unsetField']);

// What one server version evaluates.  fail(code, codeName, message) throws the server's error.
module.exports = function expressions(fail, serverVersion) {
  const atLeast = (major, minor) => {
    const [ma, mi] = serverVersion();
    return ma > major || (ma === major && mi >= minor);
  };

  // Whether every operator of expr is one evaluated here (the rest is left to mingo).
  function supported(expr) {
    if (Array.isArray(expr)) return expr.every(supported);
    if (!isPlainObject(expr)) return true;
    const keys = Object.keys(expr);
    if (keys.length === 1 && keys[0].startsWith('$')) {
      if (!KNOWN.has(keys[0])) return false;
      return keys[0] === '$literal' || supported(expr[keys[0]]);
    }
    return keys.every(k => supported(expr[k]));
  }

  const args = (a) => (Array.isArray(a) ? a : [a]);

  function evaluate(expr, root, vars = {}) {
    if (typeof expr === 'string') {
      if (expr.startsWith('$$')) {
        const [name, ...rest] = expr.slice(2).split('.');
        let v;
        if (name === 'ROOT' || name === 'CURRENT') v = root;
        else if (name === 'REMOVE') v = undefined;
        else if (Object.prototype.hasOwnProperty.call(vars, name)) v = vars[name];
        else fail(17276, 'Location17276', `Use of undefined variable: ${name}`);
        return navigate(v, rest);
      }
      if (expr.startsWith('$')) return navigate(root, expr.slice(1).split('.'));
      return expr;
    }
    if (Array.isArray(expr)) return expr.map(e => evaluate(e, root, vars));
    if (!isPlainObject(expr)) return expr;
    const keys = Object.keys(expr);
    if (keys.length === 1 && keys[0].startsWith('$')) return operator(keys[0], expr[keys[0]], root, vars);
    if (keys.some(k => k.startsWith('$'))) {
      fail(15983, 'Location15983', `An object representing an expression must have exactly one field: ${shown(expr)}`);
    }
    const out = {};
    for (const k of keys) {
      const v = evaluate(expr[k], root, vars);
      if (v !== undefined) out[k] = v;
    }
    return out;
  }

  function fieldName(spec, root, vars, op) {
    const f = evaluate(spec, root, vars);
    if (typeof f !== 'string') fail(3041704, 'Location3041704', `${op} requires 'field' to evaluate to type String, but got ${typeName(f)}`);
    return f;
  }

  function operator(op, arg, root, vars) {
    const ev = (e, more) => evaluate(e, root, more ? { ...vars, ...more } : vars);
    if (FROM_5_0.has(op) && !atLeast(5, 0)) fail(168, 'InvalidPipelineOperator', `Unrecognized expression '${op}'`);
    switch (op) {
      case '$literal': return arg;
      case '$and':
        for (const a of args(arg)) if (!truthy(ev(a))) return false;
        return true;
      case '$or':
        for (const a of args(arg)) if (truthy(ev(a))) return true;
        return false;
      case '$not': return !truthy(ev(args(arg)[0]));
      case '$eq': case '$ne': {
        const a = args(arg);
        if (a.length !== 2) fail(16020, 'Location16020', `Expression ${op} takes exactly 2 arguments. ${a.length} were passed in.`);
        const same = valuesEqual(ev(a[0]), ev(a[1]));
        return op === '$eq' ? same : !same;
      }
      case '$type': return typeName(ev(args(arg)[0]));
      case '$in': {
        const [x, list] = args(arg).map(a => ev(a));
        if (!Array.isArray(list)) fail(40081, 'Location40081', `$in requires an array as a second argument, found: ${typeName(list)}`);
        return list.some(el => valuesEqual(x, el));
      }
      case '$size': {
        const a = ev(args(arg)[0]);
        if (!Array.isArray(a)) fail(17124, 'Location17124', `The argument to $size must be an array. Type of argument is: ${typeName(a)}`);
        return new Int32(a.length);
      }
      case '$objectToArray': {
        const o = ev(args(arg)[0]);
        if (o === undefined || o === null) return null;
        if (!isPlainObject(o)) fail(40390, 'Location40390', `$objectToArray requires a document input, found: ${typeName(o)}`);
        return Object.keys(o).map(k => ({ k, v: o[k] }));
      }
      case '$arrayElemAt': {
        const [a, i] = args(arg).map(x => ev(x));
        if (a === undefined || a === null || i === undefined || i === null) return null;
        if (!Array.isArray(a)) fail(28689, 'Location28689', `$arrayElemAt's first argument must be an array, but is ${typeName(a)}`);
        if (CLASS[typeName(i)] !== CLASS.int || !Number.isInteger(Number(textOf(i)))) {
          fail(28691, 'Location28691', `$arrayElemAt's second argument must be a numeric value, but is ${typeName(i)}`);
        }
        const n = Number(textOf(i));
        return n < 0 ? a[a.length + n] : a[n];
      }
      case '$map': {
        const input = ev(arg.input);
        if (input === undefined || input === null) return null;
        if (!Array.isArray(input)) fail(16883, 'Location16883', `input to $map must be an array not ${typeName(input)}`);
        const as = arg.as === undefined ? 'this' : arg.as;
        return input.map(el => { const r = ev(arg.in, { [as]: el }); return r === undefined ? null : r; });
      }
      case '$let': {
        const bound = {};
        for (const k of Object.keys(arg.vars || {})) bound[k] = ev(arg.vars[k]);
        return ev(arg.in, bound);
      }
      case '$getField': {
        const spec = typeof arg === 'string' ? { field: { $literal: arg } } : arg;
        const field = fieldName(spec.field, root, vars, op);
        const input = spec.input === undefined ? root : ev(spec.input);
        if (input === undefined || input === null) return null;
        if (!isPlainObject(input)) fail(3041705, 'Location3041705', `$getField requires 'input' to evaluate to type Object, but got ${typeName(input)}`);
        return Object.prototype.hasOwnProperty.call(input, field) ? input[field] : undefined;
      }
      case '$setField': case '$unsetField': {
        const field = fieldName(arg.field, root, vars, op);
        const input = ev(arg.input);
        if (input === undefined || input === null) return null;
        if (!isPlainObject(input)) fail(4161105, 'Location4161105', `${op} requires 'input' to evaluate to type Object, but got ${typeName(input)}`);
        const value = op === '$setField' ? ev(arg.value) : undefined;
        // A field set again keeps its place; a new one is appended; $$REMOVE removes it.
        const out = { ...input };
        if (value === undefined) delete out[field];
        else out[field] = value;
        return out;
      }
      case '$mergeObjects': {
        const out = {};
        for (const a of args(arg)) {
          const o = ev(a);
          if (o === undefined || o === null) continue;
          if (!isPlainObject(o)) fail(40400, 'Location40400', `$mergeObjects requires object inputs, but input ${shown(o)} is of type ${typeName(o)}`);
          for (const k of Object.keys(o)) out[k] = o[k];
        }
        return out;
      }
      default: throw new Unsupported(op);
    }
  }

  return { supported, evaluate, truthy, valuesEqual, typeName, Unsupported };
};
