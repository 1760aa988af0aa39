// SPDX-License-Identifier: MIT
// The ES module over the WebAssembly library, in Node.js: the native library's frames
// bit for bit, what it tells about a module, and its errors.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    assertSameFrames,
    BUILTIN_MODULE,
    CORPUS_MODULES,
    nativeFrames,
    nativeInfo,
    NO_CORPUS,
    textFiles,
    WEB_DIR,
    WORK_DIR,
} from './support.mjs';

const { open, check, ModplayerError, RULES } = await import(pathToFileURL(join(WEB_DIR, 'modplayer.js')));

const MODULES = [BUILTIN_MODULE, ...CORPUS_MODULES];
// The tests of a module from the corpus are skipped without it.
const skipFor = (module) => ({ skip: module === BUILTIN_MODULE ? false : NO_CORPUS });
const RATES = [48000, 44100];
// Long enough for the built-in module's song to loop (at 36 s) and for one corpus
// module's whole pass.
const SECONDS = 40;
// Blocks of every kind of length: one frame, less than the library's 960-frame step,
// more, and across its ends.
const BLOCK_FRAMES = [1, 127, 960, 4410, 2000, 17, 959, 961];

// The first `frames` frames of `player`, rendered in blocks of BLOCK_FRAMES in turn.
function renderInBlocks(player, frames) {
    const samples = new Int16Array(2 * frames);
    for (let done = 0, k = 0; done < frames; ++k) {
        const count = Math.min(BLOCK_FRAMES[k % BLOCK_FRAMES.length], frames - done);
        const block = new Int16Array(2 * count);
        assert.equal(player.render(block), count);
        samples.set(block, 2 * done);
        done += count;
    }
    return samples;
}

// The bytes of `path` inside a larger buffer, away from its start: a view as a caller's
// buffer may hold it.
function bytesInside(path) {
    const file = readFileSync(path);
    const buffer = new Uint8Array(file.length + 100).fill(0xa5);
    buffer.set(file, 37);
    return buffer.subarray(37, 37 + file.length);
}

describe('frames', () => {
    for (const module of MODULES) {
        for (const rate of RATES) {
            for (const interpolate of [false, true]) {
                const name = `${basename(module)} at ${rate}${interpolate ? ', interpolated' : ''}`;
                test(`${name}: the native library's frames`, skipFor(module), async () => {
                    const player = await open(bytesInside(module), { rate });
                    player.interpolation = interpolate;
                    const frames = SECONDS * rate;
                    assertSameFrames(
                        renderInBlocks(player, frames),
                        nativeFrames(module, { rate, frames, interpolate }),
                        name,
                    );
                    player.close();
                });
            }
        }
    }

    test('a mute mask set while playing: from the next 960-frame step on', async () => {
        const rate = 44100;
        const frames = 10 * rate;
        const changed = 3000; // within the library's fourth step, which it has mixed already
        const step = 3840;
        const player = await open(readFileSync(BUILTIN_MODULE), { rate });
        const before = renderInBlocks(player, changed);
        player.muteMask = 0b101;
        assert.equal(player.muteMask, 0b101);
        const after = renderInBlocks(player, frames - changed);
        const plain = nativeFrames(BUILTIN_MODULE, { rate, frames });
        const muted = nativeFrames(BUILTIN_MODULE, { rate, frames, muteMask: 0b101 });
        const output = new Int16Array([...before, ...after]);
        assertSameFrames(output.subarray(0, 2 * step), plain.subarray(0, 2 * step), 'before the step');
        assertSameFrames(output.subarray(2 * step), muted.subarray(2 * step), 'from the step on', step);
        player.close();
    });

    test('a file larger than the memory that the library starts with', async () => {
        const file = readFileSync(BUILTIN_MODULE);
        const padded = new Uint8Array(24 << 20);
        padded.set(file);
        const player = await open(padded);
        const frames = 48000;
        assertSameFrames(renderInBlocks(player, frames), nativeFrames(BUILTIN_MODULE, { frames }), 'padded');
        player.close();
    });
});

describe('what the library tells', () => {
    for (const module of MODULES) {
        test(`${basename(module)}: info and sample lines as the native library's`, skipFor(module), async () => {
            const player = await open(readFileSync(module), { rate: 44100 });
            const { sampleLines, ...info } = nativeInfo(module, 44100);
            assert.deepEqual(player.info(), info);
            assert.deepEqual(
                info.samples.map((_, n) => player.sampleLine(n + 1)),
                sampleLines,
            );
            player.close();
        });
    }

    test('the song ends where one pass does, at the row that starts again', skipFor(CORPUS_MODULES[0]), async () => {
        const player = await open(readFileSync(CORPUS_MODULES[0]));
        const { passFrames, loopOrder, loopRow } = player.info();
        const block = new Int16Array(2 * (passFrames - 1));
        player.render(block);
        assert.equal(player.songEnded, false);
        player.render(new Int16Array(2));
        assert.equal(player.songEnded, true);
        assert.deepEqual(player.position, { order: loopOrder, row: loopRow });
        player.close();
    });

    test('a position as the frames rendered reach it', async () => {
        // The built-in module's row 5 starts at frame 23,460 (the renderer's timeline).
        const player = await open(readFileSync(BUILTIN_MODULE));
        assert.deepEqual(player.position, { order: 0, row: 0 });
        player.render(new Int16Array(2 * 23459));
        assert.deepEqual(player.position, { order: 0, row: 4 });
        player.render(new Int16Array(2));
        assert.deepEqual(player.position, { order: 0, row: 5 });
        player.close();
    });
});

test("the README's example", async () => {
    const readme = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
    const [, example] = /```js\n([^`]*)```/.exec(readme);
    const module = join(WORK_DIR, 'readme_example.mjs');
    const bytes = `const bytes = (await import('node:fs')).readFileSync(${JSON.stringify(BUILTIN_MODULE)});\n`;
    const modplayer = pathToFileURL(join(WEB_DIR, 'modplayer.js')).href;
    writeFileSync(module, bytes + example.replace("'./modplayer.js'", JSON.stringify(modplayer)));
    const logged = [];
    const log = console.log;
    console.log = (...values) => logged.push(values);
    try {
        await import(pathToFileURL(module));
    } finally {
        console.log = log;
    }
    assert.deepEqual(logged, [[{ order: 0, row: 0 }, false, 'lantern run']]);
});

describe('errors', () => {
    for (const { path, reason } of textFiles()) {
        test(`${basename(path)} is no module: the library's reason`, async () => {
            const bytes = readFileSync(path);
            await assert.rejects(open(bytes), (error) => {
                assert.ok(error instanceof ModplayerError);
                assert.equal(error.message, reason);
                assert.ok(error.code < 0);
                return true;
            });
            assert.equal(await check(bytes), reason);
        });
    }

    test('a module checks as one', async () => {
        assert.equal(await check(readFileSync(BUILTIN_MODULE), { rate: 22050, rules: RULES.TRACKER }), null);
    });

    const builtin = readFileSync(BUILTIN_MODULE);
    const refusals = [
        [
            'a rate below the lowest',
            builtin,
            { rate: 7999 },
            ModplayerError,
            'the rate is outside 8000 to 192000 frames/s',
        ],
        [
            'a rate above the highest',
            builtin,
            { rate: 192001 },
            ModplayerError,
            'the rate is outside 8000 to 192000 frames/s',
        ],
        ['rules that do not exist', builtin, { rules: 2 }, ModplayerError, 'invalid argument'],
        ['no bytes', new Uint8Array(0), {}, ModplayerError, 'too short for a module header'],
        ['a rate that is no integer', builtin, { rate: 44100.5 }, TypeError, 'rate must be an integer'],
        ['an option that does not exist', builtin, { sampleRate: 44100 }, TypeError, 'unknown option "sampleRate"'],
        ['a string for the bytes', 'M.K.', {}, TypeError, 'the module must be an ArrayBuffer or a typed array'],
    ];
    for (const [what, bytes, options, type, message] of refusals) {
        test(`open refuses ${what}`, async () => {
            await assert.rejects(open(bytes, options), (error) => {
                assert.ok(error instanceof type, `${error.name}: ${error.message}`);
                assert.equal(error.message, message);
                return true;
            });
        });
    }

    test('render refuses blocks that are no stereo frames, and a closed player', async () => {
        const player = await open(builtin);
        assert.throws(() => player.render(new Uint8Array(4)), TypeError);
        assert.throws(() => player.render(new Int16Array(3)), RangeError);
        assert.throws(() => player.sampleLine(32), { name: 'ModplayerError', message: 'invalid argument' });
        player.close();
        assert.throws(() => player.render(new Int16Array(2)), { message: 'the player is closed' });
        assert.throws(() => player.position, { message: 'the player is closed' });
        player.close();
    });
});
