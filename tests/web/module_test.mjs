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

const { open, check, version, ModplayerError, RULES } = await import(pathToFileURL(join(WEB_DIR, 'modplayer.js')));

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

// The first `frames` frames of `player`, rendered in blocks of BLOCK_FRAMES in turn into
// arrays of `Samples` with `channels` samples a frame; fewer where the song ends.
function renderInBlocks(player, frames, { Samples = Int16Array, channels = 2 } = {}) {
    const samples = new Samples(channels * frames);
    let done = 0;
    for (let k = 0; done < frames; ++k) {
        const count = Math.min(BLOCK_FRAMES[k % BLOCK_FRAMES.length], frames - done);
        const block = new Samples(channels * count);
        const rendered = player.render(block);
        samples.set(block.subarray(0, channels * rendered), channels * done);
        done += rendered;
        if (rendered < count) {
            assert.equal(player.render(block), 0, 'frames after the end');
            break;
        }
    }
    return samples.subarray(0, channels * done);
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
            for (const interpolation of [false, true]) {
                const name = `${basename(module)} at ${rate}${interpolation ? ', interpolated' : ''}`;
                test(`${name}: the native library's frames`, skipFor(module), async () => {
                    const player = await open(bytesInside(module), { rate });
                    player.interpolation = interpolation;
                    const frames = SECONDS * rate;
                    assertSameFrames(
                        renderInBlocks(player, frames),
                        nativeFrames(module, { rate, frames, interpolation }),
                        name,
                    );
                    player.close();
                });
            }
        }
    }

    for (const module of [BUILTIN_MODULE, CORPUS_MODULES[1]]) {
        test(
            `${basename(module)} in float blocks: the mix before the clip, as the native library's`,
            skipFor(module),
            async () => {
                const rate = 44100;
                const frames = 20 * rate;
                const player = await open(readFileSync(module), { rate, interpolation: true });
                const output = renderInBlocks(player, frames, { Samples: Float32Array });
                assertSameFrames(
                    output,
                    nativeFrames(module, { rate, frames, interpolation: true, float: true }),
                    'float',
                );
                player.close();
            },
        );
    }

    // Each as an open option and as the player's property set before the first frame.
    const settings = [
        { stereoSeparation: 0 },
        { stereoSeparation: 200 },
        { gainMillibels: -600 },
        { gainMillibels: 1200 },
        { muteMask: 0b1010, interpolation: true },
        { repeatCount: 0 },
        { repeatCount: 1 },
        { mono: true, stereoSeparation: 150 },
        { rules: RULES.TRACKER },
    ];
    for (const setting of settings) {
        const name = JSON.stringify(setting);
        test(`${name}: the native library's frames`, async () => {
            const rate = 44100;
            // Past the end of two passes of the built-in module's song.
            const frames = 90 * rate;
            const channels = setting.mono ? 1 : 2;
            const expected = nativeFrames(BUILTIN_MODULE, { rate, frames, ...setting });
            const bytes = readFileSync(BUILTIN_MODULE);
            const opened = await open(bytes, { rate, ...setting });
            assertSameFrames(renderInBlocks(opened, frames, { channels }), expected, `${name} at open`);
            opened.close();
            if (setting.mono || setting.rules) return;
            const set = await open(bytes, { rate });
            Object.assign(set, setting);
            assert.deepEqual({ ...setting }, Object.fromEntries(Object.keys(setting).map((key) => [key, set[key]])));
            assertSameFrames(renderInBlocks(set, frames, { channels }), expected, `${name} set`);
            set.close();
        });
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

    test('a seek: the frames, the position and the end as after rendering that far', async () => {
        const rate = 44100;
        const bytes = readFileSync(BUILTIN_MODULE);
        const length = 2 * rate;
        const native = nativeFrames(BUILTIN_MODULE, { rate, frames: 60 * rate });
        const player = await open(bytes, { rate, interpolation: true, muteMask: 0b100 });
        const played = await open(bytes, { rate, interpolation: true, muteMask: 0b100 });
        const expected = nativeFrames(BUILTIN_MODULE, {
            rate,
            frames: 60 * rate,
            interpolation: true,
            muteMask: 0b100,
        });
        // Forward, backward to the start, and past the end of the first pass.
        for (const frame of [4321, 0, 10 * rate + 17, 40 * rate]) {
            player.seek(frame);
            assert.equal(player.frame, frame);
            played.seek(0);
            played.render(new Int16Array(2 * frame));
            assert.deepEqual(player.position, played.position, `position at ${frame}`);
            assert.equal(player.songEnded, played.songEnded, `song end at ${frame}`);
            const output = renderInBlocks(player, length);
            assertSameFrames(output, expected.subarray(2 * frame, 2 * (frame + length)), `from ${frame}`, frame);
        }
        assert.notDeepEqual(expected.subarray(0, 2 * rate), native.subarray(0, 2 * rate));
        player.close();
        played.close();
    });

    test('a seek to a row: where it first starts', async () => {
        // The built-in module's row 5 starts at frame 23,460 (the renderer's timeline).
        const player = await open(readFileSync(BUILTIN_MODULE));
        player.render(new Int16Array(2 * 100000));
        player.seekOrder(0, 5);
        assert.equal(player.frame, 23460);
        assert.deepEqual(player.position, { order: 0, row: 5 });
        player.close();
    });

    test('a repeat count: the song ends after its passes, then renders nothing', async () => {
        const player = await open(readFileSync(BUILTIN_MODULE), { repeatCount: 0 });
        const { passFrames, loopFrame } = player.info();
        assert.equal(renderInBlocks(player, 2 * passFrames).length / 2, passFrames);
        assert.equal(player.songEnded, true);
        player.seek(0);
        player.repeatCount = 1;
        assert.equal(renderInBlocks(player, 3 * passFrames).length / 2, 2 * passFrames - loopFrame);
        player.seek(3 * passFrames);
        assert.equal(player.frame, 2 * passFrames - loopFrame);
        assert.equal(player.render(new Int16Array(2)), 0);
        player.close();
    });

    test("the version of the library that runs is the header's", async () => {
        const header = readFileSync(new URL('../../include/modplayer/modplayer.h', import.meta.url), 'utf8');
        const part = (name) => new RegExp(`#define MODPLAYER_VERSION_${name} (\\d+)`).exec(header)[1];
        assert.equal(await version(), `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`);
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
    assert.deepEqual(logged, [[true, true], [{ order: 1, row: 42 }]]);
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
        [
            'no bytes',
            new Uint8Array(0),
            {},
            ModplayerError,
            'not a module but an empty file (too short for a module header)',
        ],
        ['a rate that is no integer', builtin, { rate: 44100.5 }, TypeError, 'rate must be an integer'],
        ['an option that does not exist', builtin, { sampleRate: 44100 }, TypeError, 'unknown option "sampleRate"'],
        ['a string for the bytes', 'M.K.', {}, TypeError, 'the module must be an ArrayBuffer or a typed array'],
        ['a separation above the highest', builtin, { stereoSeparation: 201 }, ModplayerError, 'invalid argument'],
        ['a gain below the lowest', builtin, { gainMillibels: -4801 }, ModplayerError, 'invalid argument'],
        ['a repeat count below -1', builtin, { repeatCount: -2 }, ModplayerError, 'invalid argument'],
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

    test('a player refuses what it cannot play, and takes nothing once closed', async () => {
        const player = await open(builtin);
        const invalid = { name: 'ModplayerError', message: 'invalid argument' };
        assert.throws(() => player.render(new Uint8Array(4)), TypeError);
        assert.throws(() => player.render(new Int16Array(3)), RangeError);
        assert.throws(() => player.render(new Float32Array(5)), RangeError);
        assert.throws(() => player.sampleLine(32), invalid);
        assert.throws(() => player.seek(-1), invalid);
        assert.throws(() => player.seek(1.5), TypeError);
        assert.throws(() => player.seekOrder(0, 64), invalid);
        assert.throws(() => (player.stereoSeparation = 201), invalid);
        assert.equal(player.stereoSeparation, 100);
        assert.throws(() => (player.gainMillibels = 2401), invalid);
        assert.throws(() => (player.repeatCount = -2), invalid);
        const mono = await open(builtin, { mono: true });
        assert.equal(mono.render(new Int16Array(3)), 3);
        mono.close();
        player.close();
        assert.throws(() => player.render(new Int16Array(2)), { message: 'the player is closed' });
        assert.throws(() => player.position, { message: 'the player is closed' });
        player.close();
    });
});
