#!/usr/bin/env node
// Proves that every file includes what it uses, so that a build without
// precompiled headers (-DKELVARA_PRECOMPILED_HEADERS=OFF) compiles: each
// translation unit the build gives a precompiled header is compiled again,
// syntax only, with exactly its own compile command less that header.  A file
// that uses a class only the precompiled header brings fails here.  A unit
// that gathers several test sources (cmake/Kelvara.cmake) is checked file by
// file, so a file cannot lean on what the one before it includes either.
//
//   node check_without_pch.js <build folder> [--source <root>] [--launcher <ccache>]
//                             [--jobs <n>] [--seconds <s>] [--ninja <ninja>] [--list]
//
// --list prints the units in the order the check takes them, compiling none.
//
// Through ccache a unit that passed before and has not changed since costs a
// cache hit; ccache keeps no failures, so a failing unit is compiled every time.
// A unit that misses the cache costs about what compiling it costs, so with
// --seconds (or KELVARA_NO_PCH_CHECK_SECONDS) no unit starts after that many
// seconds: the units are taken most recently changed first (by git, through
// the headers each one reads), so a change is checked in the run that follows
// it, and the units left over pass from the cache in a later run.  0 checks all.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

function parseArguments(argv) {
    // As many at a time as CMake would build with (CMAKE_BUILD_PARALLEL_LEVEL), else one per core.
    const jobs = parseInt(process.env.CMAKE_BUILD_PARALLEL_LEVEL, 10) || os.availableParallelism();
    const options = { build: null, launcher: [], jobs, source: null, seconds: 0, ninja: 'ninja', list: false };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        if (a === '--launcher') argv[++i] && options.launcher.push(argv[i]);
        else if (a === '--jobs') options.jobs = Math.max(1, parseInt(argv[++i], 10) || 1);
        else if (a === '--source') options.source = argv[++i];
        else if (a === '--ninja') options.ninja = argv[++i];
        else if (a === '--list') options.list = true;
        else if (a === '--seconds') options.seconds = Math.max(0, parseFloat(argv[++i]) || 0);
        else if (!options.build) options.build = a;
        else throw new Error(`unexpected argument "${a}"`);
    }
    if (!options.build) throw new Error('usage: check_without_pch.js <build folder> [--source root] [--launcher ccache] [--jobs n] [--seconds s] [--ninja path] [--list]');
    options.build = path.resolve(options.build);
    const fromEnvironment = process.env.KELVARA_NO_PCH_CHECK_SECONDS;
    if (fromEnvironment !== undefined && fromEnvironment !== '') options.seconds = Math.max(0, parseFloat(fromEnvironment) || 0);
    return options;
}

// The words of a command line as a POSIX shell splits them (CMake writes the
// compile database's commands that way).
function shellWords(line) {
    const words = [];
    let word = null;
    for (let i = 0; i < line.length; ++i) {
        const c = line[i];
        if (c === ' ' || c === '\t' || c === '\n') {
            if (word !== null) words.push(word);
            word = null;
        } else if (c === "'") {
            const end = line.indexOf("'", i + 1);
            if (end < 0) throw new Error(`unterminated quote in: ${line}`);
            word = (word || '') + line.slice(i + 1, end);
            i = end;
        } else if (c === '"') {
            word = word || '';
            for (++i; i < line.length && line[i] !== '"'; ++i) {
                if (line[i] === '\\' && i + 1 < line.length && '"\\$`\n'.includes(line[i + 1])) ++i;
                word += line[i];
            }
            if (i >= line.length) throw new Error(`unterminated quote in: ${line}`);
        } else if (c === '\\' && i + 1 < line.length) {
            word = (word || '') + line[++i];
        } else {
            word = (word || '') + c;
        }
    }
    if (word !== null) words.push(word);
    return words;
}

const kPchHeader = /(^|[\\/])cmake_pch\.hxx$/;
// Options that name the object and its dependency file, which the check must
// not write over, each with the number of words it takes.
const kOutputOptions = new Map([['-o', 2], ['-c', 1], ['-MD', 1], ['-MMD', 1], ['-MT', 2], ['-MQ', 2], ['-MF', 2]]);

// The unit's command without the precompiled header, syntax only, and the
// object the build makes of it; null when the unit has no precompiled header
// (or builds one).
function checkCommand(words) {
    if (words.includes('c++-header')) return null;
    const command = [];
    let object = null;
    let pch = false;
    for (let i = 0; i < words.length; ++i) {
        const w = words[i];
        if (w === '-include' && kPchHeader.test(words[i + 1] || '')) {
            pch = true;
            ++i;
        } else if (w === '-Winvalid-pch') {
            continue;
        } else if (kOutputOptions.has(w)) {
            if (w === '-o') object = words[i + 1];
            i += kOutputOptions.get(w) - 1;
        } else {
            command.push(w);
        }
    }
    if (!pch) return null;
    command.push('-fsyntax-only');
    return { command, object };
}

function capture(command, args, cwd) {
    const r = spawnSync(command, args, { cwd, encoding: 'utf8', maxBuffer: 1 << 28 });
    return r.status === 0 ? r.stdout : null;
}

// When each file of the source tree last changed, in seconds: the time of the
// last commit that touched it, now for a file changed and not committed.
// Empty outside a git checkout.
function changeTimes(source) {
    const times = new Map();
    const top = capture('git', ['rev-parse', '--show-toplevel'], source);
    if (top === null) return times;
    const root = top.trim();
    const now = Date.now() / 1000;
    for (const line of (capture('git', ['status', '--porcelain', '--untracked-files=all', '--no-renames'], root) || '').split('\n'))
        if (line.length > 3) times.set(path.join(root, line.slice(3)), now);
    let when = 0;
    for (const line of (capture('git', ['log', '--format=@%ct', '--name-only', '--no-renames'], root) || '').split('\n')) {
        if (line.startsWith('@')) when = parseInt(line.slice(1), 10) || 0;
        else if (line && !times.has(path.join(root, line))) times.set(path.join(root, line), when);
    }
    return times;
}

// The files each object of the build read when it was last compiled (Ninja's
// record), by the object's absolute path.  Empty without Ninja.
function objectInputs(build, ninja) {
    const inputs = new Map();
    if (!fs.existsSync(path.join(build, 'build.ninja'))) return inputs;
    let current = null;
    for (const line of (capture(ninja, ['-C', build, '-t', 'deps'], build) || '').split('\n')) {
        if (!line) continue;
        if (!/^\s/.test(line)) {
            const colon = line.indexOf(': #deps');
            current = colon < 0 ? null : [];
            if (current) inputs.set(path.resolve(build, line.slice(0, colon)), current);
        } else if (current) {
            current.push(path.resolve(build, line.trim()));
        }
    }
    return inputs;
}

function run(command, cwd, env) {
    return new Promise((resolve) => {
        const child = spawn(command[0], command.slice(1), { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
        let output = '';
        child.stdout.on('data', (d) => (output += d));
        child.stderr.on('data', (d) => (output += d));
        child.on('error', (e) => resolve({ code: -1, output: output + String(e) }));
        child.on('close', (code, signal) => resolve({ code: code === null ? `signal ${signal}` : code, output }));
    });
}

// The first line of a unit that cmake/KelvaraUnits.cmake gathers sources in.
const kGatheringUnit = require('./check_unit_names.js').kMarker;

// The files a gathering unit includes, found as the compiler finds a quoted
// include (beside the unit, then along the -I folders); null for any other file.
function gatheredFiles(file, words, directory) {
    let text;
    try {
        text = fs.readFileSync(file, 'utf8');
    } catch (e) {
        return null;
    }
    if (!text.startsWith(kGatheringUnit)) return null;
    const folders = [path.dirname(file)];
    for (let i = 0; i < words.length; ++i) {
        if (words[i] === '-I' && i + 1 < words.length) folders.push(path.resolve(directory, words[++i]));
        else if (words[i].startsWith('-I') && words[i].length > 2) folders.push(path.resolve(directory, words[i].slice(2)));
    }
    const files = [];
    for (const m of text.matchAll(/^#include "([^"]+)"$/gm)) {
        const found = folders.map((f) => path.resolve(f, m[1])).find((f) => fs.existsSync(f));
        if (!found) throw new Error(`${file} includes "${m[1]}", which is in none of its folders`);
        files.push(found);
    }
    return files;
}

async function main() {
    const options = parseArguments(process.argv.slice(2));
    const database = path.join(options.build, 'compile_commands.json');
    if (!fs.existsSync(database)) throw new Error(`${database} is missing: configure the build folder first`);
    const units = [];
    for (const entry of JSON.parse(fs.readFileSync(database, 'utf8'))) {
        const words = entry.arguments || shellWords(entry.command);
        const check = checkCommand(words);
        if (!check) continue;
        const file = path.resolve(entry.directory, entry.file);
        const object = check.object && path.resolve(entry.directory, check.object);
        // A file compiled in a unit with others could lean on what they include:
        // each is checked on its own, with the unit's command.
        const gathered = gatheredFiles(file, words, entry.directory);
        for (const one of gathered || [file]) {
            const command = check.command.map((w) => (path.resolve(entry.directory, w) === file ? one : w));
            units.push({ file: one, directory: entry.directory, command, object });
        }
    }
    // Most recently changed first: the unit's own file or any file it reads.
    const times = changeTimes(options.source || path.dirname(options.build));
    const inputs = objectInputs(options.build, options.ninja);
    for (const unit of units) {
        unit.changed = times.get(unit.file) || 0;
        for (const input of inputs.get(unit.object) || [])
            unit.changed = Math.max(unit.changed, times.get(input) || 0);
    }
    units.sort((a, b) => b.changed - a.changed || (a.file < b.file ? -1 : a.file > b.file ? 1 : 0));
    if (options.list) {
        for (const unit of units) console.log(unit.file);
        return 0;
    }
    const launcher = options.launcher;
    const env = { ...process.env };
    if (options.source) {
        // As scripts/setup builds: another clone of the same sources hits the same cache entries.
        env.CCACHE_BASEDIR = env.CCACHE_BASEDIR || path.resolve(options.source);
        env.CCACHE_NOHASHDIR = env.CCACHE_NOHASHDIR || '1';
    }
    const started = Date.now();
    const failures = [];
    const outOfTime = () => options.seconds > 0 && Date.now() - started >= options.seconds * 1000;
    let next = 0;
    async function worker() {
        while (next < units.length && !outOfTime()) {
            const unit = units[next++];
            if (!fs.existsSync(unit.file)) {
                failures.push({ unit, output: `${unit.file} does not exist: build the targets first\n` });
                continue;
            }
            const result = await run([...launcher, ...unit.command], unit.directory, env);
            if (result.code !== 0) failures.push({ unit, output: result.output });
        }
    }
    await Promise.all(Array.from({ length: Math.min(options.jobs, units.length) }, worker));
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    const checked = next;
    for (const f of failures) process.stdout.write(`\n== ${f.unit.file}\n${f.output}`);
    if (units.length === 0) {
        console.log('No translation unit has a precompiled header: nothing to check.');
        return 0;
    }
    const how = `${seconds} s, ${options.jobs} at a time${launcher.length ? ', through ' + launcher.join(' ') : ''}`;
    if (failures.length) {
        console.log(`\n${failures.length} of ${units.length} translation units do not compile without the ` +
                    `precompiled header (${how}); include what they use:`);
        for (const f of failures) console.log(`  ${f.unit.file}`);
        return 1;
    }
    if (checked < units.length) {
        console.log(`The ${checked} most recently changed of ${units.length} translation units compile without the ` +
                    `precompiled header (${how}); the time given (${options.seconds} s) was up before the other ` +
                    `${units.length - checked}: later runs reach them, taking the units checked now from the cache.`);
        return 0;
    }
    console.log(`All ${units.length} translation units compile without the precompiled header (${how}).`);
    return 0;
}

main().then((code) => process.exit(code), (e) => {
    console.error(`check_without_pch: ${e.message}`);
    process.exit(2);
});
