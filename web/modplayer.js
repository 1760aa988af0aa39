// SPDX-License-Identifier: MIT
// libmodplayer in WebAssembly, as an ES module: the same library as the native one, the
// same frames bit for bit, in Node.js, in a page, in a worker and in an AudioWorklet.
//
//     import { open } from './modplayer.js';
//     const player = await open(bytes, { rate: 44100 });
//     const block = new Int16Array(2 * 1024);   // stereo: left, right, left, ...
//     player.render(block);                     // or a Float32Array, which does not clip
//
// Errors that the library reports are ModplayerErrors carrying its text and number;
// arguments of the wrong type are TypeErrors, as elsewhere in JavaScript.

// The library's own numbers, from its header.
export const RULES = Object.freeze({ PLAYER: 0, TRACKER: 1 });
export const LOWEST_RATE = 8000;
export const HIGHEST_RATE = 192000;
const ERROR_MEMORY = -3;

// An error that the library reports: `message` is its text, `code` its number
// (MODPLAYER_ERROR_... in the header).
export class ModplayerError extends Error {
    constructor(message, code) {
        super(message);
        this.name = 'ModplayerError';
        this.code = code;
    }
}

// The structs of the header as the WebAssembly build lays them out (32-bit pointers and
// sizes), field by field in the header's order, so that each reads against it.
const C_TYPES = {
    char: { size: 1, align: 1 },
    int32: { size: 4, align: 4 },
    uint32: { size: 4, align: 4 },
    size_t: { size: 4, align: 4 },
    int64: { size: 8, align: 8 },
};

// Offsets of `fields` ([name, type, count]) with C's alignment, and the struct's size.
function layout(fields) {
    const offsets = {};
    let offset = 0;
    let align = 1;
    for (const [name, type, count = 1] of fields) {
        offset = Math.ceil(offset / type.align) * type.align;
        offsets[name] = offset;
        offset += type.size * count;
        align = Math.max(align, type.align);
    }
    return { offsets, size: Math.ceil(offset / align) * align, align };
}

const { char, int32, uint32, size_t, int64 } = C_TYPES;
const OPTIONS = layout([
    ['size', size_t],
    ['rate', int32],
    ['rules', int32],
    ['repeat_count', int32],
    ['stereo_separation', int32],
    ['gain_millibels', int32],
    ['mono', int32],
    ['interpolation', int32],
    ['mute_mask', uint32],
]);
const SAMPLE = layout([
    ['name', char, 23],
    ['length', uint32],
    ['finetune', int32],
    ['volume', int32],
    ['loop_start', uint32],
    ['loop_length', uint32],
]);
const MAX_SAMPLES = 31;
const INFO = layout([
    ['size', size_t],
    ['rate', int32],
    ['title', char, 21],
    ['signature', char, 5],
    ['sample_count', int32],
    ['channel_count', int32],
    ['song_length', int32],
    ['pattern_count', int32],
    ['pass_frames', int64],
    ['pass_limited', int32],
    ['samples', SAMPLE, MAX_SAMPLES],
    ['loop_order', int32],
    ['loop_row', int32],
    ['loop_frame', int64],
    ['rules', int32],
]);

// The open options that JavaScript names, with the field of the options struct each sets.
const OPTION_FIELDS = {
    rate: 'rate',
    rules: 'rules',
    repeatCount: 'repeat_count',
    stereoSeparation: 'stereo_separation',
    gainMillibels: 'gain_millibels',
    mono: 'mono',
    interpolation: 'interpolation',
    muteMask: 'mute_mask',
};

// The longest text that the library writes: a reason naming a sample or a signature.
const TEXT_BYTES = 256;

// The WebAssembly library, instantiated once per realm (page, worker, worklet).
let library = null;

// The library's instance with its memory. The memory may grow (a large module), which
// replaces its buffer: views are taken afresh after every call that may allocate.
class Library {
    constructor(instance) {
        this.exports = instance.exports;
        this.memory = instance.exports.memory;
        this.exports._initialize();
        // Room for the out-parameters of single calls.
        this.scratch = this.allocate(Math.max(OPTIONS.size, INFO.size, TEXT_BYTES));
    }

    get bytes() {
        return new Uint8Array(this.memory.buffer);
    }

    get view() {
        return new DataView(this.memory.buffer);
    }

    allocate(size) {
        const address = this.exports.malloc(size);
        if (!address) throw new ModplayerError(this.errorText(ERROR_MEMORY), ERROR_MEMORY);
        return address;
    }

    errorText(code) {
        return this.string(this.exports.modplayer_error_text(code), Infinity);
    }

    // The C string at `address`, at most `limit` bytes; bytes as Latin-1 characters
    // (the library shows control bytes as '?').
    string(address, limit) {
        const bytes = this.bytes;
        let text = '';
        for (let at = address; at < address + limit && bytes[at] !== 0; ++at) text += String.fromCharCode(bytes[at]);
        return text;
    }

    // Writes the options struct for `options` at `address`.
    writeOptions(address, options) {
        this.exports.modplayer_init_options(address);
        const view = this.view;
        for (const [name, value] of Object.entries(options)) {
            const field = OPTION_FIELDS[name];
            if (!field) throw new TypeError(`unknown option "${name}"`);
            if (value === undefined) continue;
            view.setInt32(address + OPTIONS.offsets[field], integer(value, name), true);
        }
    }

    // Copies `bytes` into the library's memory for one call, which gets their address.
    withBytes(bytes, call) {
        const data = byteView(bytes);
        const address = this.allocate(Math.max(data.length, 1));
        try {
            this.bytes.set(data, address);
            return call(address, data.length);
        } finally {
            this.exports.free(address);
        }
    }

    // The reason why `bytes` do not open with `options`, as the renderer prints it.
    reason(bytes, options) {
        return this.withBytes(bytes, (address, length) => {
            const optionsAddress = this.scratch;
            this.writeOptions(optionsAddress, options);
            const text = this.allocate(TEXT_BYTES);
            try {
                const code = this.exports.modplayer_check_with(address, length, optionsAddress, text, TEXT_BYTES);
                return { code, text: this.string(text, TEXT_BYTES) };
            } finally {
                this.exports.free(text);
            }
        });
    }
}

function integer(value, name) {
    if (typeof value === 'boolean') return value ? 1 : 0;
    if (!Number.isInteger(value)) throw new TypeError(`${name} must be an integer`);
    return value;
}

function byteView(bytes) {
    if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
    if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    throw new TypeError('the module must be an ArrayBuffer or a typed array');
}

// The imports of the library's module. It prints nothing and grows its memory itself;
// both hooks exist only because the C run time names them.
const IMPORTS = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
        fd_write() {
            return 52; // ENOSYS: there is no file to write to
        },
    },
};

async function wasmSource(source) {
    if (source instanceof WebAssembly.Module || ArrayBuffer.isView(source) || source instanceof ArrayBuffer)
        return source;
    const url = new URL(source ?? './modplayer.wasm', import.meta.url);
    if (url.protocol === 'file:') {
        const { readFile } = await import('node:fs/promises');
        return readFile(url);
    }
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
}

// Loads the library once, from `source`: a compiled WebAssembly.Module, the bytes of
// modplayer.wasm, or its URL (by default the file beside this module). open() calls it
// when nobody has; call it first where nothing can be fetched (an AudioWorklet, which
// gets the Module from its page).
export function init(source) {
    library ??= wasmSource(source).then(async (wasm) => {
        const result = await WebAssembly.instantiate(wasm, IMPORTS);
        return new Library(result.instance ?? result);
    });
    return library;
}

// Opens the module in `bytes` (an ArrayBuffer or a typed array, copied) with the
// library's options, each as the library's setter of the same name takes it:
//   rate              8000 to 192000 frames/s (48000)
//   rules             RULES.PLAYER (the default) or RULES.TRACKER
//   repeatCount       -1: the song plays on forever (the default); 0: it ends after one
//                     pass; n: after n more passes from its loop point
//   stereoSeparation  0 to 200 percent (100)
//   gainMillibels     -4800 to 2400, in 1/100 dB (0)
//   mono              true: one sample per frame (false)
//   interpolation     true: linear interpolation (false)
//   muteMask          bit n set: channel n left out of the mix (0)
// Throws a ModplayerError with the library's reason, as the renderer words it, when the
// bytes are no module it plays or an option is out of range.
export async function open(bytes, options = {}) {
    const lib = await init();
    return lib.withBytes(bytes, (address, length) => {
        lib.writeOptions(lib.scratch, options);
        const handle = lib.exports.modplayer_open_with(address, length, lib.scratch, 0);
        if (handle) return new Player(lib, handle, options);
        // The reason as the check words it; bytes that pass it failed for memory.
        const { code, text } = lib.reason(bytes, options);
        if (code < 0) throw new ModplayerError(text, code);
        throw new ModplayerError(lib.errorText(ERROR_MEMORY), ERROR_MEMORY);
    });
}

// The library's reason why `bytes` do not open with `options`, or null when they do.
export async function check(bytes, options = {}) {
    const { code, text } = (await init()).reason(bytes, options);
    return code < 0 ? text : null;
}

// The version of the library that runs, as "1.1.0".
export async function version() {
    const lib = await init();
    return lib.string(lib.exports.modplayer_version_text(), Infinity);
}

// One open module and where its song stands. Not thread-safe, as the handle is not:
// use it from one realm.
export class Player {
    #lib;
    #handle;
    #block = 0; // frames in the library's memory, grown to the largest block asked for
    #blockBytes = 0;
    #channels; // samples per frame: 2, or 1 when mono
    #muteMask;
    #interpolation;
    #repeatCount;
    #stereoSeparation;
    #gainMillibels;

    constructor(lib, handle, options) {
        this.#lib = lib;
        this.#handle = handle;
        this.#channels = options.mono ? 1 : 2;
        this.#muteMask = (options.muteMask ?? 0) >>> 0;
        this.#interpolation = Boolean(options.interpolation);
        this.#repeatCount = options.repeatCount ?? -1;
        this.#stereoSeparation = options.stereoSeparation ?? 100;
        this.#gainMillibels = options.gainMillibels ?? 0;
    }

    get #open() {
        if (!this.#handle) throw new Error('the player is closed');
        return this.#handle;
    }

    // Fails with the library's text when a call returns an error.
    #check(code) {
        if (code < 0) throw new ModplayerError(this.#lib.errorText(code), code);
        return code;
    }

    #blockOf(bytes) {
        if (bytes > this.#blockBytes) {
            const lib = this.#lib;
            if (this.#block) lib.exports.free(this.#block);
            this.#block = 0;
            this.#block = lib.allocate(bytes);
            this.#blockBytes = bytes;
        }
        return this.#block;
    }

    // Renders the next frames into `block` and returns the frames rendered: fewer than the
    // block holds only where a repeat count ends the song, then 0. The block is an
    // Int16Array of the library's 16-bit samples or a Float32Array of the same before
    // their clip, divided by 32768; interleaved left and right, one sample per frame when
    // mono.
    render(block) {
        const handle = this.#open;
        const float = block instanceof Float32Array;
        if (!float && !(block instanceof Int16Array))
            throw new TypeError('render takes an Int16Array or a Float32Array');
        const channels = this.#channels;
        if (block.length % channels !== 0) throw new RangeError('a block of stereo frames has an even length');
        const frames = block.length / channels;
        const address = this.#blockOf(block.byteLength);
        const exports = this.#lib.exports;
        const buffer = this.#lib.memory.buffer;
        if (float) {
            const rendered = exports.modplayer_render_float(handle, address, frames);
            block.set(new Float32Array(buffer, address, channels * rendered));
            return rendered;
        }
        const rendered = exports.modplayer_render(handle, address, frames);
        block.set(new Int16Array(buffer, address, channels * rendered));
        return rendered;
    }

    // The frames delivered since the start of the song, or since the frame that the last
    // seek went to, and on from there.
    get frame() {
        return this.#check(Number(this.#lib.exports.modplayer_get_frame(this.#open)));
    }

    // Moves to `frame` of the stream (0: the start): from there on everything is as if
    // the player had rendered that many frames, only much faster.
    seek(frame) {
        if (!Number.isSafeInteger(frame)) throw new TypeError('frame must be an integer');
        this.#check(this.#lib.exports.modplayer_seek(this.#open, BigInt(frame)));
    }

    // Moves to where `row` of order position `order` first starts in the song.
    seekOrder(order, row) {
        const handle = this.#open;
        this.#check(this.#lib.exports.modplayer_seek_order(handle, integer(order, 'order'), integer(row, 'row')));
    }

    // How the song ends, as the option of the same name.
    get repeatCount() {
        return this.#repeatCount;
    }

    set repeatCount(count) {
        this.#check(this.#lib.exports.modplayer_set_repeat_count(this.#open, integer(count, 'repeatCount')));
        this.#repeatCount = count;
    }

    // The stereo separation in percent and the gain in 1/100 dB, as the options of the same
    // names, taking effect as muteMask does.
    get stereoSeparation() {
        return this.#stereoSeparation;
    }

    set stereoSeparation(percent) {
        const value = integer(percent, 'stereoSeparation');
        this.#check(this.#lib.exports.modplayer_set_stereo_separation(this.#open, value));
        this.#stereoSeparation = value;
    }

    get gainMillibels() {
        return this.#gainMillibels;
    }

    set gainMillibels(millibels) {
        this.#check(this.#lib.exports.modplayer_set_gain(this.#open, integer(millibels, 'gainMillibels')));
        this.#gainMillibels = millibels;
    }

    // Bit n set: channel n is left out of the mix, from the next 960-frame step that
    // the library has not mixed.
    get muteMask() {
        return this.#muteMask;
    }

    set muteMask(mask) {
        const value = integer(mask, 'muteMask') >>> 0;
        this.#check(this.#lib.exports.modplayer_set_mute_mask(this.#open, value));
        this.#muteMask = value;
    }

    // Linear interpolation between sample points, taking effect as muteMask does.
    get interpolation() {
        return this.#interpolation;
    }

    set interpolation(on) {
        this.#check(this.#lib.exports.modplayer_set_interpolation(this.#open, on ? 1 : 0));
        this.#interpolation = Boolean(on);
    }

    // The row that the frames rendered so far have reached: { order, row }.
    get position() {
        const lib = this.#lib;
        const at = lib.scratch;
        this.#check(lib.exports.modplayer_get_position(this.#open, at, at + 4));
        const view = lib.view;
        return { order: view.getInt32(at, true), row: view.getInt32(at + 4, true) };
    }

    // True once the frames rendered have reached the end of one pass of the song.
    get songEnded() {
        return this.#check(this.#lib.exports.modplayer_song_ended(this.#open)) === 1;
    }

    // What the module is: title, form, channels, song, samples, one pass's frames and
    // its loop, as the library tells them.
    info() {
        const lib = this.#lib;
        const at = lib.scratch;
        lib.bytes.fill(0, at, at + INFO.size);
        const view = lib.view;
        view.setUint32(at + INFO.offsets.size, INFO.size, true);
        this.#check(lib.exports.modplayer_info(this.#open, at));
        const field = (name) => at + INFO.offsets[name];
        const int = (name) => view.getInt32(field(name), true);
        const samples = [];
        for (let n = 0; n < int('sample_count'); ++n) {
            const sample = field('samples') + n * SAMPLE.size;
            const of = (name) => sample + SAMPLE.offsets[name];
            samples.push({
                name: lib.string(of('name'), 23),
                length: view.getUint32(of('length'), true),
                finetune: view.getInt32(of('finetune'), true),
                volume: view.getInt32(of('volume'), true),
                loopStart: view.getUint32(of('loop_start'), true),
                loopLength: view.getUint32(of('loop_length'), true),
            });
        }
        return {
            rate: int('rate'),
            title: lib.string(field('title'), 21),
            signature: lib.string(field('signature'), 5),
            sampleCount: int('sample_count'),
            channelCount: int('channel_count'),
            songLength: int('song_length'),
            patternCount: int('pattern_count'),
            passFrames: Number(view.getBigInt64(field('pass_frames'), true)),
            passLimited: int('pass_limited') === 1,
            samples,
            loopOrder: int('loop_order'),
            loopRow: int('loop_row'),
            loopFrame: Number(view.getBigInt64(field('loop_frame'), true)),
            rules: int('rules'),
        };
    }

    // The line that the players print for sample `number` (1 to sampleCount) at load.
    sampleLine(number) {
        const lib = this.#lib;
        const handle = this.#open;
        const length = this.#check(lib.exports.modplayer_sample_line(handle, integer(number, 'number'), 0, 0));
        const text = lib.allocate(length + 1);
        try {
            lib.exports.modplayer_sample_line(handle, number, text, length + 1);
            return lib.string(text, length);
        } finally {
            lib.exports.free(text);
        }
    }

    // Frees the handle; the player takes no more calls.
    close() {
        if (!this.#handle) return;
        const lib = this.#lib;
        lib.exports.modplayer_close(this.#handle);
        if (this.#block) lib.exports.free(this.#block);
        this.#handle = 0;
        this.#block = 0;
    }
}
