#!/usr/bin/env node
// Checks the project's structure over the quoted includes of every source
// file (docs/structure.md says why each rule is there):
//   - a folder includes only the folders its row of kAllowed names;
//   - a test file (below a tests/ folder) may add tests/ and the test headers
//     of the folders its own folder may include;
//   - the programs on top (app/, bench/, cmake/) may include anything; a tools/
//     or fuzz/ folder's programs follow their folder's row, and may use test
//     headers as tests do;
//   - no circle of includes between two-level parts (common/gui, shell/main,
//     widecolumn/cassandra, ...; a part's tests/, fuzz/ and tools/ folders count
//     as parts of their own);
//   - a library is named after its folder (kelvara_ and the folder's path with
//     "_" for "/", common/ left out: kelvara_core, kelvara_widecolumn_cassandra),
//     a second library of the folder adds to that name (kelvara_hbase_thrift),
//     and a folder's test programs add to it and end in _tests.
//
//   node check_structure.js <source root>
//
// Prints each broken rule with the include that breaks it and exits with 1,
// or prints a one-line summary and exits with 0.
'use strict';
const fs = require('fs');
const path = require('path');

// Who may include whom.  A file belongs to the longest row whose folder starts
// its path; an include is allowed when its path starts with one of the row's folders.
const kAllowed = {
    'common/core': ['common/core'],
    'common': ['common'],
    'sqltranslate': ['common', 'sqltranslate'],
    'mongodb': ['common', 'sqltranslate', 'mongodb'],
    'widecolumn': ['common', 'widecolumn'],
    'documentstores': ['common', 'documentstores'],
    'transfer': ['common', 'transfer'],
    'shell': ['common', 'sqltranslate', 'mongodb', 'widecolumn', 'documentstores', 'transfer', 'shell'],
    'tests': ['common', 'tests'],
};
const kPrograms = [/^app\//, /^bench\//, /^cmake\//];
const kSkippedFolders = new Set(['.git', 'node_modules', 'build', 'docs']);
const kSources = /\.(h|hpp|cpp|cc)$/;

function startsWithFolder(file, folder) {
    return file === folder || file.startsWith(folder + '/');
}

function rowOf(file) {
    let best = null;
    for (const folder of Object.keys(kAllowed))
        if (startsWithFolder(file, folder) && (!best || folder.length > best.length)) best = folder;
    return best;
}

const isProgram = (file) => kPrograms.some((re) => re.test(file));
const isTest = (file) => /(^|\/)tests\//.test(file);
// Tests, fuzz targets and picture tools may use test headers (test servers, fixtures).
const usesTestHeaders = (file) => /(^|\/)(tests|fuzz|tools)\//.test(file);

// The part a file counts in for the circle check: its first two folders, and
// "<part>/tests" for its tests ("<part>/fuzz", "<part>/tools" for those
// programs: nothing includes them, so they close no circle through their part).
function partOf(file) {
    const dirs = path.posix.dirname(file).split('/');
    const part = dirs.slice(0, Math.min(2, dirs.length)).join('/');
    if (part.startsWith('tests')) return part;
    if (isTest(file)) return part + '/tests';
    const own = dirs.slice(2).find((d) => d === 'fuzz' || d === 'tools');
    return own ? part + '/' + own : part;
}

// The files of the tree (below the skipped folders) whose name keep takes, sorted.
function treeFiles(root, keep) {
    const out = [];
    const walk = (dir) => {
        for (const entry of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
            const rel = dir ? dir + '/' + entry.name : entry.name;
            if (entry.isDirectory()) {
                if (!kSkippedFolders.has(entry.name) && !entry.name.startsWith('build')) walk(rel);
            } else if (keep(entry.name)) {
                out.push(rel);
            }
        }
    };
    walk('');
    return out.sort();
}

const sourceFiles = (root) => treeFiles(root, (name) => kSources.test(name));

// Quoted includes that name a file of the tree (generated and system headers are not ours to order).
function includesOf(root, file, known) {
    const found = [];
    const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
    lines.forEach((line, i) => {
        const m = /^\s*#\s*include\s+"([^"]+)"/.exec(line);
        if (m && known.has(m[1])) found.push({ target: m[1], line: i + 1 });
    });
    return found;
}

// The name a folder's library has: kelvara_ and the folder's path with "_" for
// "/", common/ left out (common/core -> kelvara_core, widecolumn/hbase ->
// kelvara_widecolumn_hbase).  A tests/ folder's programs take its parent's.
function libraryNameOf(folder) {
    const owner = folder.replace(/\/tests$/, '').replace(/^common\//, '');
    return 'kelvara_' + owner.split('/').join('_');
}

// add_library and kelvara_add_gtest targets of every CMakeLists.txt below the
// programs, each checked against its folder's name.
function misnamedTargets(root) {
    const problems = [];
    for (const rel of treeFiles(root, (name) => name === 'CMakeLists.txt')) {
        const dir = path.posix.dirname(rel);
        if (dir === '.' || isProgram(rel)) continue;
        const base = libraryNameOf(dir);
        fs.readFileSync(path.join(root, rel), 'utf8').split('\n').forEach((line, i) => {
            const m = /^\s*(add_library|kelvara_add_gtest)\(\s*([A-Za-z0-9_]+)/.exec(line);
            if (!m) return;
            const [, kind, name] = m;
            const test = kind === 'kelvara_add_gtest';
            const ok = test ? name.startsWith(base + '_') && name.endsWith('_tests')
                            : name === base || name.startsWith(base + '_');
            if (!ok)
                problems.push(`${rel}:${i + 1} names its ${test ? 'test program' : 'library'} "${name}": ` +
                              (test ? `a test program of ${dir}/ is named ${base}_..._tests`
                                    : `the library of ${dir}/ is named ${base} (a second one ${base}_...)`));
        });
    }
    return problems;
}

function allowedFor(file, target) {
    if (isProgram(file)) return true;
    const row = rowOf(file);
    if (!row) return true;
    const allowed = kAllowed[row];
    if (!isTest(target) && allowed.some((f) => startsWithFolder(target, f))) return true;
    if (usesTestHeaders(file)) {
        if (startsWithFolder(target, 'tests')) return true;
        // Another folder's test headers (a fixture, a test server) when that folder is allowed.
        if (isTest(target) && allowed.some((f) => startsWithFolder(target, f))) return true;
    }
    return false;
}

function circles(edges) {
    // Tarjan's strongly connected components over the parts.
    const index = new Map(), low = new Map(), onStack = new Set(), stack = [], found = [];
    let next = 0;
    const visit = (v) => {
        index.set(v, next); low.set(v, next); ++next;
        stack.push(v); onStack.add(v);
        for (const w of (edges.get(v) || new Map()).keys()) {
            if (!index.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
            else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
        }
        if (low.get(v) === index.get(v)) {
            const component = [];
            let w;
            do { w = stack.pop(); onStack.delete(w); component.push(w); } while (w !== v);
            if (component.length > 1) found.push(component.sort());
        }
    };
    for (const v of [...edges.keys()].sort()) if (!index.has(v)) visit(v);
    return found;
}

function check(root) {
    const files = sourceFiles(root);
    const known = new Set(files);
    const problems = [];
    const edges = new Map(); // part -> part -> first include seen
    let includes = 0;
    for (const file of files) {
        for (const { target, line } of includesOf(root, file, known)) {
            ++includes;
            if (!allowedFor(file, target))
                problems.push(`${file}:${line} includes "${target}": ${rowOf(file)}/ may include only ` +
                              kAllowed[rowOf(file)].map((f) => f + '/').join(', ') +
                              (isTest(file) ? ' (and tests/ for a test)' : ''));
            if (isProgram(file) || isProgram(target)) continue;
            const from = partOf(file), to = partOf(target);
            if (from === to) continue;
            if (!edges.has(from)) edges.set(from, new Map());
            if (!edges.get(from).has(to)) edges.get(from).set(to, `${file}:${line}`);
        }
    }
    for (const component of circles(edges)) {
        const inside = new Set(component);
        const via = [];
        for (const from of component)
            for (const [to, where] of edges.get(from) || [])
                if (inside.has(to)) via.push(`  ${from} -> ${to} (${where})`);
        problems.push(`a circle of includes between ${component.join(', ')}:\n${via.join('\n')}`);
    }
    problems.push(...misnamedTargets(root));
    return { problems, files: files.length, includes };
}

module.exports = { check, kAllowed };

if (require.main === module) {
    const root = process.argv[2];
    if (!root) {
        console.error('usage: node check_structure.js <source root>');
        process.exit(2);
    }
    const { problems, files, includes } = check(path.resolve(root));
    for (const p of problems) console.log(p);
    if (problems.length) {
        console.log(`${problems.length} broken structure rule(s); docs/structure.md gives the rules.`);
        process.exit(1);
    }
    console.log(`structure: ${includes} includes of ${files} files follow the rules`);
}
