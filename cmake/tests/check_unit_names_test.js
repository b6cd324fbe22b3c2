// The check that no two files of one unit declare the same file-scope name,
// on small trees of its own: a source folder and a build folder with units.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, fileScopeNames, kMarker } = require('../check_unit_names.js');

// files: {relative path: text}; units: [[relative path...]...] of one target.
function tree(files, units) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvara-unit-names-'));
    const source = path.join(root, 'source');
    const build = path.join(root, 'build');
    for (const [name, text] of Object.entries(files)) {
        fs.mkdirSync(path.dirname(path.join(source, name)), { recursive: true });
        fs.writeFileSync(path.join(source, name), text);
    }
    fs.mkdirSync(path.join(build, 'lib', 'lib_unity'), { recursive: true });
    units.forEach((members, i) => {
        const text = kMarker + '\n' + members.map((m) => `#include "${m}"\n`).join('');
        fs.writeFileSync(path.join(build, 'lib', 'lib_unity', `unit_${i}.cpp`), text);
    });
    return { source, build };
}

test('an overload in another file of the unit is found, and a name in another unit is not', () => {
    const files = {
        'lib/a.cpp': 'namespace kelvara {\nnamespace {\nQString describe(const QString &s) { return s; }\n}\n}\n',
        'lib/b.cpp': 'namespace kelvara {\nnamespace {\nQString describe(const char *s) { return s; }\n}\n}\n',
        'lib/c.cpp': 'namespace {\nint describe(int v) { return v; }\n}\n',
    };
    const { source, build } = tree(files, [['lib/a.cpp', 'lib/b.cpp'], ['lib/c.cpp']]);
    const { problems } = check(build, source);
    assert.deepStrictEqual(problems, [
        `${path.join('lib', 'lib_unity', 'unit_0.cpp')}: describe is declared at file scope by lib/a.cpp, lib/b.cpp`,
    ]);
});

test('the names only a file sees are read from each kind of declaration', () => {
    const text = `
#include <string>
#define NOT_A_NAME(x) x
namespace kelvara {
static int countOf(int n);                    // a static function of a named namespace
int shared(int n);                            // seen by every file: not compared
namespace {
// comment() is no declaration, nor "text()" nor R"x(raw())x"
const char *const kName = "a { b";
constexpr auto kTable = [] { int t[2]{}; return t[0]; }();
[[noreturn]] void refuse(const char *why) { throw why; }
template <class T>
T twice(T v) { return v + v; }
struct Row { int member() const { return 1; } int field = 2; };
enum Kind { KindA, KindB = 2 };
enum class Scoped { Inner };
using Alias = int;
class Later;
std::vector<int> values{1, 2};
bool operator==(const Row &, const Row &) { return true; }
}
Row::Row() = default;
static const int kLimit = 1'000;
int outside() { int local = 0; auto lambda = [] { return 0; }; return local + lambda(); }
}
namespace {
TEST_F(Fixture, AMacroAtFileScopeDeclaresNoName) { int inside = 0; }
}
`;
    assert.deepStrictEqual([...fileScopeNames(text)].sort(), [
        'Kind', 'KindA', 'KindB', 'Later', 'Row', 'Scoped', 'countOf', 'kLimit', 'kName', 'kTable', 'refuse', 'twice',
        'values',
    ]);
});

test('a tree whose units share no file-scope name passes', () => {
    const files = {
        'lib/a.cpp': 'namespace {\nusing json = int;\nint first() { return 1; }\n}\n',
        'lib/b.cpp': 'namespace {\nusing json = int;\nint second() { return first(); }\n}\n',
    };
    const { source, build } = tree(files, [['lib/a.cpp', 'lib/b.cpp']]);
    assert.deepStrictEqual(check(build, source), { problems: [], units: 1 });
});
