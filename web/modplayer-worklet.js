// SPDX-License-Identifier: MIT
// The AudioWorklet processor "modplayer": it owns one player and renders it at the
// AudioContext's own rate, so that nothing is resampled, neither here nor by the
// browser: the samples that reach the output are the library's 16-bit ones, each
// divided by 32768. Its page sends it commands over its port (modplayer-node.js):
//   { id, command: 'open', bytes }          opens a module and plays it from its start
//   { id, command: 'muteMask', mask }       the channels left out of the mix
//   { id, command: 'interpolation', on }    linear interpolation on or off
//   { id, command: 'fastForward' }          moves the song on by FAST_FORWARD_FRAMES
// and it answers each with { id, frame } (the song's frame where the change took
// effect in its stream), or { id, error } when it fails; an open also brings the
// module's info and sample lines. Unasked, it posts { started: id, contextFrame } at the
// first frame that the module of open call `id` plays, and { status } once a module has
// opened and then after every STATUS_FRAMES frames of it.
import { init, open } from './modplayer.js';

// The window shows its status once per buffer of 9,600 frames.
const STATUS_FRAMES = 9600;
// One fast-forward skips 48,000 frames, as the window's Left key does.
const FAST_FORWARD_FRAMES = 48000;

class ModplayerProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        // The page compiles the library and hands it over: a worklet fetches nothing.
        this.ready = init(options.processorOptions.wasm);
        this.player = null;
        this.starting = null; // the id of the open call whose module is to start
        this.muteMask = 0;
        this.interpolation = false;
        this.statusFrames = 0;
        this.buffer = 0; // the window's buffer that finishes next
        this.block = new Int16Array(2 * 128);
        // One command at a time, in the order sent.
        let queue = Promise.resolve();
        this.port.onmessage = ({ data }) => {
            queue = queue.then(() => this.run(data));
        };
    }

    async run(message) {
        try {
            await this.ready;
            this.port.postMessage({ id: message.id, ...(await this.command(message)) });
        } catch (error) {
            this.port.postMessage({
                id: message.id,
                error: { name: error.name, message: error.message, code: error.code },
            });
        }
    }

    async command(message) {
        switch (message.command) {
            case 'open':
                return this.open(message.bytes, message.id);
            case 'muteMask':
                this.muteMask = message.mask;
                if (this.player) this.player.muteMask = message.mask;
                return { frame: this.player?.frame ?? 0 };
            case 'interpolation':
                this.interpolation = message.on;
                if (this.player) this.player.interpolation = message.on;
                return { frame: this.player?.frame ?? 0 };
            case 'fastForward':
                // As rendering the frames and throwing them away, without the mixing.
                this.player?.seek(this.player.frame + FAST_FORWARD_FRAMES);
                return { frame: this.player?.frame ?? 0 };
            default:
                throw new TypeError(`unknown command "${message.command}"`);
        }
    }

    // The new module takes the old one's place only once it has opened: a file that is
    // no module leaves the music playing.
    async open(bytes, id) {
        // The mute mask and the interpolation stay as they are across a load.
        const { muteMask, interpolation } = this;
        const player = await open(bytes, { rate: sampleRate, muteMask, interpolation });
        const info = player.info();
        const lines = info.samples.map((_, n) => player.sampleLine(n + 1));
        this.player?.close();
        this.player = player;
        this.channelCount = info.channelCount;
        this.starting = id;
        this.statusFrames = 0;
        this.buffer = 0;
        this.postStatus(null);
        return { frame: 0, info, lines };
    }

    // `buffer`: 0, 1 or 2, the window's buffer that would have finished playing, or null
    // before any has.
    postStatus(buffer) {
        const { order, row } = this.player.position;
        const { channelCount, interpolation } = this;
        this.port.postMessage({ status: { buffer, order, row, channelCount, interpolation } });
    }

    process(inputs, outputs) {
        const player = this.player;
        if (!player) return true; // silence until a module is open
        if (this.starting !== null) {
            this.port.postMessage({ started: this.starting, contextFrame: currentFrame });
            this.starting = null;
        }
        const [left, right] = outputs[0];
        // A render quantum is 128 frames, in every browser so far.
        if (this.block.length < 2 * left.length) this.block = new Int16Array(2 * left.length);
        const block = this.block.subarray(0, 2 * left.length);
        const rendered = player.render(block);
        for (let k = 0; k < rendered; ++k) {
            left[k] = block[2 * k] / 32768;
            right[k] = block[2 * k + 1] / 32768;
        }
        this.statusFrames += rendered;
        if (this.statusFrames >= STATUS_FRAMES) {
            this.statusFrames -= STATUS_FRAMES;
            this.postStatus(this.buffer);
            this.buffer = (this.buffer + 1) % 3;
        }
        return true;
    }
}

registerProcessor('modplayer', ModplayerProcessor);
