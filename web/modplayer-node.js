// SPDX-License-Identifier: MIT
// The page's side of the player in an AudioWorklet: a node of an AudioContext (or an
// OfflineAudioContext) whose processor (modplayer-worklet.js) plays one module at the
// context's rate, with its commands as promises.
//
//     const player = await PlayerNode.create(context);
//     player.connect(context.destination);
//     await player.open(bytes);           // rejects with the library's reason
//
// Events: 'status' (detail: { buffer, order, row, channelCount, interpolation }),
// 'started' (detail: { id, contextFrame }: the context's frame where the module of
// open call `id` starts), and 'applied' (detail: { command, frame }: the song's frame
// from which a command acts).
import { ModplayerError } from './modplayer.js';

const WASM_URL = new URL('./modplayer.wasm', import.meta.url);
const PROCESSOR_URL = new URL('./modplayer-worklet.js', import.meta.url);

// The library, compiled once for the page; each processor instantiates it.
let compiled = null;
// The processor, added once to each context's worklet.
const added = new WeakMap();

function compileLibrary() {
    compiled ??= fetch(WASM_URL).then(async (response) => {
        if (!response.ok) throw new Error(`${WASM_URL}: ${response.status} ${response.statusText}`);
        return WebAssembly.compile(await response.arrayBuffer());
    });
    return compiled;
}

function errorFrom({ name, message, code }) {
    if (name === 'ModplayerError') return new ModplayerError(message, code);
    const error = new Error(message);
    error.name = name;
    return error;
}

export class PlayerNode extends EventTarget {
    #node;
    #pending = new Map();
    #nextId = 1;

    // A player in `context`, silent until a module opens.
    static async create(context) {
        if (!added.has(context)) added.set(context, context.audioWorklet.addModule(PROCESSOR_URL));
        const [wasm] = await Promise.all([compileLibrary(), added.get(context)]);
        const node = new AudioWorkletNode(context, 'modplayer', {
            numberOfInputs: 0,
            numberOfOutputs: 1,
            outputChannelCount: [2],
            processorOptions: { wasm },
        });
        return new PlayerNode(node);
    }

    constructor(node) {
        super();
        this.#node = node;
        node.port.onmessage = ({ data }) => this.#receive(data);
    }

    get node() {
        return this.#node;
    }

    connect(destination) {
        return this.#node.connect(destination);
    }

    // Opens the module in `bytes` and plays it from its start in place of the one
    // playing; resolves to { id, info, lines } (the library's info and the sample lines
    // that the players print), or rejects with the library's reason, the music playing on.
    async open(bytes) {
        const { id, info, lines } = await this.#send({ command: 'open', bytes });
        return { id, info, lines };
    }

    // Each resolves to the song's frame from which the change acts.
    setMuteMask(mask) {
        return this.#frameOf({ command: 'muteMask', mask });
    }

    setInterpolation(on) {
        return this.#frameOf({ command: 'interpolation', on: Boolean(on) });
    }

    fastForward() {
        return this.#frameOf({ command: 'fastForward' });
    }

    async #frameOf(message) {
        const { frame } = await this.#send(message);
        this.dispatchEvent(new CustomEvent('applied', { detail: { command: message, frame } }));
        return frame;
    }

    #send(message) {
        const id = this.#nextId++;
        return new Promise((resolve, reject) => {
            this.#pending.set(id, { resolve, reject });
            this.#node.port.postMessage({ id, ...message });
        });
    }

    #receive(data) {
        if (data.status) {
            this.dispatchEvent(new CustomEvent('status', { detail: data.status }));
        } else if (data.started !== undefined) {
            this.dispatchEvent(
                new CustomEvent('started', { detail: { id: data.started, contextFrame: data.contextFrame } }),
            );
        } else {
            const { resolve, reject } = this.#pending.get(data.id);
            this.#pending.delete(data.id);
            if (data.error) reject(errorFrom(data.error));
            else resolve(data);
        }
    }
}
