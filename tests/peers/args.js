'use strict';
// The command line of the test servers: options given as "--name value"
// pairs, each set on the options object by its handler, in order.
//
//   const o = parseOptions(process.argv, { port: 0 }, {
//     '--port': (o, v) => { o.port = Number(v); },
//   });
//
// An option without its value or one no handler knows ends the server with an
// error that names it.

function parseOptions(argv, defaults, handlers) {
  const o = { ...defaults };
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    const v = argv[++i];
    if (v === undefined) throw new Error(`${a} needs a value`);
    const handle = Object.prototype.hasOwnProperty.call(handlers, a) ? handlers[a] : null;
    if (!handle) throw new Error(`unknown argument ${a}`);
    handle(o, v);
  }
  return o;
}

// "name:password" as { user, password } (no colon: an empty password).
function userAndPassword(v) {
  const c = v.indexOf(':');
  return c < 0 ? { user: v, password: '' } : { user: v.slice(0, c), password: v.slice(c + 1) };
}

module.exports = { parseOptions, userAndPassword };
