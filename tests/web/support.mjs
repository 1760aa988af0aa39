// SPDX-License-Identifier: MIT
// What the web tests share: where the web build and the test data are (from the
// environment that CTest sets), and the native library's frames to compare with.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

function setting(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run the web tests through ctest`);
    return value;
}

// The web build, and in it the page's folder as the build leaves it.
export const WASM_BUILD = setting('MODPLAYER_WASM_BUILD');
export const WEB_DIR = join(WASM_BUILD, 'site');
export const CMAKE = setting('MODPLAYER_CMAKE');
export const BUILTIN_MODULE = setting('MODPLAYER_BUILTIN_MODULE');
export const WORK_DIR = setting('MODPLAYER_TEST_WORK');
const REFERENCE_RENDER = setting('MODPLAYER_REFERENCE_RENDER');
const CORPUS_DIR = setting('MODPLAYER_CORPUS_DIR');
const TEXT_FILES = setting('MODPLAYER_TEXT_FILES');

// Real modules of three kinds: 4 channels with a signature, 6 channels, and the
// 15-sample form without one.
export const CORPUS_MODULES = ['micromod/Strange.mod', 'libxmp/bonus.ft', 'megazeuxtests/GBUSTERS.MOD'].map((name) =>
    join(CORPUS_DIR, name),
);
// Without the corpus beside the checkout its tests are skipped, saying so, except under CI
// (the CI environment variable set), where that fails the run.
export const NO_CORPUS = existsSync(CORPUS_DIR) ? false : `no corpus in ${CORPUS_DIR}`;
if (NO_CORPUS && process.env.CI) throw new Error(NO_CORPUS);

// The text files that a user may choose in place of a module, with the reason that the
// library gives for each: [{ path, reason }].
export function textFiles() {
    return readFileSync(join(TEXT_FILES, 'reasons.tsv'), 'latin1')
        .trim()
        .split('\n')
        .map((line) => {
            const [name, reason] = line.split('\t');
            return { path: join(TEXT_FILES, name), reason };
        });
}

// The native library's first `frames` frames of `module` (fewer where a repeat count
// ends the song), as interleaved 16-bit samples, or as floats with `float`; the other
// settings are the open options of modplayer.js.
export function nativeFrames(module, { frames, float = false, ...options }) {
    const valued = {
        rate: '--rate',
        rules: '--rules',
        muteMask: '--mute',
        stereoSeparation: '--separation',
        gainMillibels: '--gain',
        repeatCount: '--repeat',
    };
    const switches = { interpolation: '--interpolate', mono: '--mono' };
    const args = float ? ['--float'] : [];
    for (const [name, value] of Object.entries(options)) {
        if (valued[name]) args.push(valued[name], String(value));
        else if (switches[name]) args.push(...(value ? [switches[name]] : []));
        else throw new Error(`reference_render takes no ${name}`);
    }
    const output = execFileSync(REFERENCE_RENDER, [...args, module, String(frames)], { maxBuffer: 8 * frames });
    const Samples = float ? Float32Array : Int16Array;
    return new Samples(output.buffer, output.byteOffset, output.byteLength / Samples.BYTES_PER_ELEMENT);
}

// What the native library's modplayer_info and sample lines tell about `module`.
export function nativeInfo(module, rate = 48000) {
    return JSON.parse(
        execFileSync(REFERENCE_RENDER, ['--info', '--rate', String(rate), module], { encoding: 'latin1' }),
    );
}

// Fails at the first frame where `actual` and `expected` (interleaved stereo samples)
// differ, or when their lengths do; `from` is the frame number of their first frame.
export function assertSameFrames(actual, expected, what, from = 0) {
    assert.equal(actual.length, expected.length, `${what}: ${actual.length / 2} frames, not ${expected.length / 2}`);
    for (let k = 0; k < actual.length; ++k) {
        if (actual[k] === expected[k]) continue;
        const frame = from + (k >> 1);
        const side = k % 2 ? 'right' : 'left';
        assert.fail(`${what}: frame ${frame} (${side}) is ${actual[k]}, the native library's ${expected[k]}`);
    }
}
