// Runs the reference beat tracker (the essentia.js npm package, through its
// public API) on mono 44.1 kHz WAV files and prints one JSON line per file:
// {"file": path, "bpm": tempo, "ticks": [seconds...]}. Used by the beat
// accuracy benchmark only, never by the build or the tests.
//
//   node beat_reference.js <module folder> <degara|multifeature> file.wav...
"use strict";

const fs = require("fs");
const path = require("path");

function readMonoWav(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.toString("ascii", 0, 4) !== "RIFF" || bytes.toString("ascii", 8, 12) !== "WAVE")
    throw new Error(`${file}: not a WAV file`);

  let format = null;
  let offset = 12;

  while (offset + 8 <= bytes.length) {
    const id = bytes.toString("ascii", offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    const body = offset + 8;

    if (id === "fmt ") {
      let tag = bytes.readUInt16LE(body);
      if (tag === 0xfffe) tag = bytes.readUInt16LE(body + 24);
      format = { tag, channels: bytes.readUInt16LE(body + 2), bits: bytes.readUInt16LE(body + 14) };
    } else if (id === "data") {
      if (format === null || format.channels !== 1) throw new Error(`${file}: not a mono WAV file`);
      const end = Math.min(bytes.length, body + size);

      if (format.tag === 3 && format.bits === 32) {
        const samples = new Float32Array((end - body) / 4);
        for (let i = 0; i < samples.length; ++i) samples[i] = bytes.readFloatLE(body + 4 * i);
        return samples;
      }

      if (format.tag === 1 && format.bits === 16) {
        const samples = new Float32Array((end - body) / 2);
        for (let i = 0; i < samples.length; ++i) samples[i] = bytes.readInt16LE(body + 2 * i) / 32768;
        return samples;
      }

      throw new Error(`${file}: only 16-bit or float WAV files are read`);
    }

    offset = body + size + (size % 2);
  }

  throw new Error(`${file}: no audio data`);
}

const [moduleFolder, method, ...files] = process.argv.slice(2);
const { Essentia, EssentiaWASM } = require(path.resolve(moduleFolder));
const essentia = new Essentia(EssentiaWASM);

for (const file of files) {
  const signal = essentia.arrayToVector(readMonoWav(file));
  const result = essentia.RhythmExtractor2013(signal, 208, method, 40);
  const ticks = Array.from(essentia.vectorToArray(result.ticks));
  process.stdout.write(JSON.stringify({ file, bpm: result.bpm, ticks }) + "\n");
  signal.delete();
}
