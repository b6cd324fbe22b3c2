// The check of the build without precompiled headers, on a small project of
// its own built the way ours is (CMake, Ninja, a precompiled <vector>): a unit
// that uses std::vector without including it builds, and only the check says so.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const cmake = process.env.KELVARA_CMAKE || 'cmake';
const ninja = process.env.KELVARA_NINJA || 'ninja';
const check = path.join(__dirname, '..', 'check_without_pch.js');

function run(command, args, cwd, env = {}) {
    const r = spawnSync(command, args, { cwd, encoding: 'utf8', env: { ...process.env, ...env } });
    return { code: r.status, output: (r.stdout || '') + (r.stderr || '') };
}

function must(command, args, cwd, env = {}) {
    const r = run(command, args, cwd, env);
    assert.strictEqual(r.code, 0, `${command} ${args.join(' ')}:\n${r.output}`);
    return r.output;
}

const kLeaning = 'int leans() { std::vector<int> v{1, 2}; return int(v.size()); }\n';
const kIncluding = '#include <vector>\n' + kLeaning.replace('leans', 'includes');

// source/: three units with the precompiled header (one leaning on it, one
// including what it uses and naming a quoted definition, one reading a header
// of the project) and one without, and the files of extra (its CMakeLists.txt
// lines added to the project's); build/: configured and built.
function project(extra = {}) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvara-no-pch-'));
    const source = path.join(root, 'source');
    const build = path.join(root, 'build');
    fs.mkdirSync(source);
    const cmakeLists = [
        'cmake_minimum_required(VERSION 3.25)',
        'project(fixture CXX)',
        'set(CMAKE_EXPORT_COMPILE_COMMANDS ON)',
        'add_library(withpch STATIC leans.cpp includes.cpp reads_header.cpp)',
        'target_precompile_headers(withpch PRIVATE <vector>)',
        'target_compile_definitions(withpch PRIVATE [[NAME="two words"]])',
        'add_library(nopch STATIC plain.cpp)',
        extra['CMakeLists.txt'] || ''].join('\n');
    const files = {
        'leans.cpp': kLeaning,
        'includes.cpp': kIncluding + 'const char *name() { return NAME; }\n',
        'shape.h': '#pragma once\nstruct Shape { int sides = 3; };\n',
        'reads_header.cpp': '#include "shape.h"\nint sides() { return Shape{}.sides; }\n',
        'plain.cpp': 'int plain() { return 1; }\n',
        ...extra,
    };
    files['CMakeLists.txt'] = cmakeLists;
    for (const [name, text] of Object.entries(files)) {
        fs.mkdirSync(path.dirname(path.join(source, name)), { recursive: true });
        fs.writeFileSync(path.join(source, name), text);
    }
    must(cmake, ['-S', source, '-B', build, '-G', 'Ninja', `-DCMAKE_MAKE_PROGRAM=${ninja}`], root);
    must(cmake, ['--build', build], root);
    return { root, source, build };
}

// Folders named as a user in the project's folder would name them.
function runCheck(p, ...extra) {
    return run(process.execPath, [check, 'build', '--source', 'source', '--ninja', ninja, '--jobs', '2', ...extra], p.root,
               { KELVARA_NO_PCH_CHECK_SECONDS: '' });
}

test('a unit that uses what only the precompiled header brings fails the check; the others pass', (t) => {
    const p = project();
    t.after(() => fs.rmSync(p.root, { recursive: true, force: true }));
    // What the build made there; the check writes no object or dependency file over it or beside it.
    const objects = path.join(p.build, 'CMakeFiles', 'withpch.dir');
    const listing = () => fs.readdirSync(objects).filter((f) => fs.statSync(path.join(objects, f)).isFile())
        .map((f) => [f, fs.readFileSync(path.join(objects, f)).toString('base64')]);
    const built = listing();
    assert.ok(built.filter(([f]) => f.endsWith('.cpp.o')).length === 3, `the objects were built: ${built.map(([f]) => f)}`);

    const failing = runCheck(p);
    assert.strictEqual(failing.code, 1, failing.output);
    assert.match(failing.output, /leans\.cpp:1:.*vector/, 'the compiler says what is missing');
    const summary = failing.output.slice(failing.output.indexOf('translation units do not compile'));
    assert.match(failing.output, /1 of 3 translation units do not compile without the precompiled header/);
    assert.ok(summary.includes(path.join(p.source, 'leans.cpp')), failing.output);
    for (const fine of ['includes.cpp', 'reads_header.cpp', 'plain.cpp'])
        assert.ok(!summary.includes(fine), `${fine} passes:\n${failing.output}`);
    assert.deepStrictEqual(listing(), built);

    fs.writeFileSync(path.join(p.source, 'leans.cpp'), '#include <vector>\n' + kLeaning);
    const passing = runCheck(p);
    assert.strictEqual(passing.code, 0, passing.output);
    assert.match(passing.output, /All 3 translation units compile without the precompiled header/);
});

test('the units are taken most recently changed first, a header counting for the units that read it', (t) => {
    const p = project();
    t.after(() => fs.rmSync(p.root, { recursive: true, force: true }));
    // Commits a day apart, so their order never rests on the clock.
    const git = (date, ...args) => must('git', ['-c', 'user.name=k', '-c', 'user.email=k@k', ...args], p.source,
                                        { GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date });
    git('', 'init', '-q');
    git('', 'add', '.');
    git('2020-01-01T00:00:00Z', 'commit', '-q', '-m', 'all');
    const order = () => runCheck(p, '--list').output.trim().split('\n').map((f) => path.basename(f));

    assert.deepStrictEqual(order(), ['includes.cpp', 'leans.cpp', 'reads_header.cpp'], 'by name when all are as old');
    fs.appendFileSync(path.join(p.source, 'shape.h'), '// changed\n');
    assert.deepStrictEqual(order()[0], 'reads_header.cpp', 'a changed header puts its readers first');
    git('2020-01-02T00:00:00Z', 'commit', '-q', '-am', 'shape');
    fs.appendFileSync(path.join(p.source, 'leans.cpp'), '// changed\n');
    assert.deepStrictEqual(order().slice(0, 2), ['leans.cpp', 'reads_header.cpp'],
                           'a file not yet committed, then the last commit');
});

test('a unit that gathers test sources is checked file by file: a file leaning on the include of the one before it fails', (t) => {
    // As cmake/Kelvara.cmake writes them: the files named from the top of the source tree.
    const p = project({
        'CMakeLists.txt': [
            'add_library(gathered STATIC tests/unit_0.cpp tests/first.cpp tests/second.cpp tests/third.cpp)',
            'set_source_files_properties(tests/first.cpp tests/second.cpp tests/third.cpp PROPERTIES HEADER_FILE_ONLY ON)',
            'target_include_directories(gathered PRIVATE ${CMAKE_SOURCE_DIR})',
            'target_precompile_headers(gathered PRIVATE <vector>)',
            ''].join('\n'),
        'tests/unit_0.cpp': '// Generated by cmake/KelvaraUnits.cmake: these sources compile as one unit.\n' +
            '#include "tests/first.cpp"\n#include "tests/second.cpp"\n#include "tests/third.cpp"\n',
        'tests/first.cpp': kIncluding,
        'tests/second.cpp': kLeaning.replace('leans', 'leansOnFirst'),
        'tests/third.cpp': '#include "shape.h"\nint third() { return Shape{}.sides; }\n',
        'leans.cpp': '#include <vector>\n' + kLeaning,
    });
    t.after(() => fs.rmSync(p.root, { recursive: true, force: true }));
    const listed = runCheck(p, '--list').output.trim().split('\n').map((f) => path.relative(p.source, f)).sort();
    assert.deepStrictEqual(listed, ['includes.cpp', 'leans.cpp', 'reads_header.cpp',
                                    path.join('tests', 'first.cpp'), path.join('tests', 'second.cpp'), path.join('tests', 'third.cpp')],
                           'each gathered file is a unit of its own, the gathering unit none');
    const failing = runCheck(p);
    assert.strictEqual(failing.code, 1, failing.output);
    assert.match(failing.output, /second\.cpp:1:.*vector/, 'the compiler says what is missing');
    assert.match(failing.output, /1 of 6 translation units do not compile without the precompiled header/);
    const summary = failing.output.slice(failing.output.indexOf('translation units do not compile'));
    assert.ok(summary.includes(path.join(p.source, 'tests', 'second.cpp')), failing.output);
});
