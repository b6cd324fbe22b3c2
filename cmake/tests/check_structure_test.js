// The structure check on small trees of its own: each rule it keeps is broken
// once, and a tree that follows them passes.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const checker = path.join(__dirname, '..', 'check_structure.js');

// A tree that follows the rules: the ground, a window over it, the shell over
// the window, the program and the window suites on top, and a test and a fuzz
// target that use a test server's header.
const kSound = {
    'common/core/text.h': '#pragma once\n',
    'common/gui/grid.h': '#include "common/core/text.h"\n',
    'common/viewwindow/host.h': '#include "common/gui/grid.h"\n',
    'widecolumn/cassandra/window.cpp': '#include "common/viewwindow/host.h"\n#include <vector>\n#include "gen-cpp/Cassandra.h"\n',
    'widecolumn/cassandra/tests/window_test.cpp':
        '#include "widecolumn/cassandra/window.cpp"\n#include "tests/support/peer.h"\n#include "common/cassandra/tests/peer.h"\n',
    'common/cassandra/tests/peer.h': '#include "tests/support/peer.h"\n',
    'tests/support/peer.h': '#include "common/core/text.h"\n',
    'shell/main/main_window.cpp': '#include "widecolumn/cassandra/window.cpp"\n',
    'app/main.cpp': '#include "shell/main/main_window.cpp"\n',
    'app/tools/screens.cpp': '#include "shell/main/main_window.cpp"\n',
    'app/tests/cassandra/open_test.cpp': '#include "shell/main/main_window.cpp"\n#include "widecolumn/cassandra/tests/window_test.cpp"\n',
    'sqltranslate/fuzz/fuzz_translate.cpp': '#include "common/cassandra/tests/peer.h"\n',
};

function tree(files) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvara-structure-'));
    for (const [name, text] of Object.entries(files)) {
        fs.mkdirSync(path.join(root, path.dirname(name)), { recursive: true });
        fs.writeFileSync(path.join(root, name), text);
    }
    return root;
}

function run(files) {
    const r = spawnSync(process.execPath, [checker, tree(files)], { encoding: 'utf8' });
    return { code: r.status, output: r.stdout + r.stderr };
}

test('a tree that follows the rules passes', () => {
    const r = run(kSound);
    assert.strictEqual(r.code, 0, r.output);
    assert.match(r.output, /includes of 12 files follow the rules/);
});

test('each broken rule fails the check and names the include that breaks it', () => {
    const cases = [
        {
            name: 'a window reaches up into the shell',
            file: 'widecolumn/cassandra/loader.cpp',
            text: '#include "shell/main/main_window.cpp"\n',
            says: 'widecolumn/cassandra/loader.cpp:1 includes "shell/main/main_window.cpp": widecolumn/ may include only',
        },
        {
            name: 'a test of the ground reaches up into a window',
            file: 'common/gui/tests/grid_test.cpp',
            text: '// a fixture\n#include "widecolumn/cassandra/window.cpp"\n',
            says: 'common/gui/tests/grid_test.cpp:2 includes "widecolumn/cassandra/window.cpp"',
        },
        {
            name: "a window's test opens it from the shell's tree",
            file: 'widecolumn/cassandra/tests/open_test.cpp',
            text: '#include "shell/main/main_window.cpp"\n',
            says: 'widecolumn/cassandra/tests/open_test.cpp:1 includes "shell/main/main_window.cpp": widecolumn/ may include only',
        },
        {
            name: "a window's picture tool builds on the main window",
            file: 'widecolumn/cassandra/tools/screens.cpp',
            text: '#include "shell/main/main_window.cpp"\n',
            says: 'widecolumn/cassandra/tools/screens.cpp:1 includes "shell/main/main_window.cpp"',
        },
        {
            name: 'one window kind includes another',
            file: 'documentstores/couchdb/view.cpp',
            text: '#include "widecolumn/cassandra/window.cpp"\n',
            says: 'documentstores/couchdb/view.cpp:1 includes "widecolumn/cassandra/window.cpp": documentstores/ may include only',
        },
        {
            name: 'the core leans on the GUI',
            file: 'common/core/json.h',
            text: '#include "common/gui/grid.h"\n',
            says: 'common/core/json.h:1 includes "common/gui/grid.h": common/core/ may include only common/core/',
        },
        {
            name: 'library code uses a test header',
            file: 'common/gui/model.cpp',
            text: '#include "tests/support/peer.h"\n',
            says: 'common/gui/model.cpp:1 includes "tests/support/peer.h"',
        },
    ];
    for (const c of cases) {
        const r = run({ ...kSound, [c.file]: c.text });
        assert.strictEqual(r.code, 1, `${c.name}: ${r.output}`);
        assert.ok(r.output.includes(c.says), `${c.name}: ${r.output}`);
        assert.match(r.output, /broken structure rule\(s\); docs\/structure.md gives the rules/, c.name);
    }
});

test('a circle of includes between two parts of one folder fails the check', () => {
    const r = run({ ...kSound, 'common/core/text.h': '#pragma once\n', 'common/gui/style.h': '#include "common/viewwindow/host.h"\n' });
    assert.strictEqual(r.code, 1, r.output);
    assert.match(r.output, /a circle of includes between common\/gui, common\/viewwindow/);
    assert.match(r.output, /common\/gui -> common\/viewwindow \(common\/gui\/style\.h:1\)/);
    assert.match(r.output, /common\/viewwindow -> common\/gui \(common\/viewwindow\/host\.h:1\)/);
});

test('a fuzz target that uses the test server of its own folder closes no circle', () => {
    // The server's header includes the folder's code; the fuzz target is a program nobody includes.
    const r = run({
        ...kSound,
        'common/hbase/rows.h': '#include "common/core/text.h"\n',
        'tests/peers/hbase/server.h': '#include "common/hbase/rows.h"\n',
        'common/hbase/fuzz/fuzz_rows.cpp': '#include "common/hbase/rows.h"\n#include "tests/peers/hbase/server.h"\n',
    });
    assert.strictEqual(r.code, 0, r.output);
});

test('a library or test program not named after its folder fails the check', () => {
    const sound = {
        ...kSound,
        'common/core/CMakeLists.txt': 'add_library(kelvara_core STATIC text.cpp)\n  kelvara_add_gtest(kelvara_core_tests SOURCES t.cpp)\n',
        'common/hbase/CMakeLists.txt': 'add_library(kelvara_hbase STATIC a.cpp)\nadd_library(kelvara_hbase_thrift STATIC gen.cpp)\n',
        'widecolumn/cassandra/CMakeLists.txt': 'add_library(kelvara_widecolumn_cassandra STATIC window.cpp)\n',
        'sqltranslate/tests/CMakeLists.txt': 'kelvara_add_gtest(kelvara_sqltranslate_shell_tests SOURCES t.cpp)\n',
        'bench/CMakeLists.txt': 'add_library(whatever STATIC b.cpp)\n',
    };
    const good = run(sound);
    assert.strictEqual(good.code, 0, good.output);
    const cases = [
        ['widecolumn/cassandra/CMakeLists.txt', 'add_library(kelvara_cassview STATIC window.cpp)\n',
         'widecolumn/cassandra/CMakeLists.txt:1 names its library "kelvara_cassview": the library of widecolumn/cassandra/ is named kelvara_widecolumn_cassandra'],
        ['common/core/CMakeLists.txt', 'add_library(kelvara_common STATIC text.cpp)\n',
         'names its library "kelvara_common": the library of common/core/ is named kelvara_core'],
        ['common/core/CMakeLists.txt', 'add_library(kelvara_core STATIC text.cpp)\nkelvara_add_gtest(kelvara_common_tests SOURCES t.cpp)\n',
         'common/core/CMakeLists.txt:2 names its test program "kelvara_common_tests"'],
        ['sqltranslate/tests/CMakeLists.txt', 'kelvara_add_gtest(kelvara_sqltranslate_checks SOURCES t.cpp)\n',
         'names its test program "kelvara_sqltranslate_checks": a test program of sqltranslate/tests/ is named kelvara_sqltranslate_..._tests'],
    ];
    for (const [file, text, says] of cases) {
        const r = run({ ...sound, [file]: text });
        assert.strictEqual(r.code, 1, `${file}: ${r.output}`);
        assert.ok(r.output.includes(says), `${file}: ${r.output}`);
    }
});
