// A sound device held to a real clock, for a sound server's pipe sink (stereo 32-bit floats at
// 44,100 Hz): it takes exactly the rate each second by the wall clock, whatever the pipe holds
// then, as a sound card does. What the pipe lacked when it was due is a gap the device played,
// written as silence. A reader that was itself held up takes what it owes at once (the pipe
// holds about 186 ms), so only the server's stalls reach the recording.
//   node pipeDevice.mjs FIFO OUT [GAPS]: appends what the device plays to OUT as mono 32-bit
//   floats, and (given GAPS) each gap it played to GAPS as two little-endian 32-bit counts: the
//   frame of OUT where it began and its length in frames.
import { constants, openSync, readSync, writeSync } from 'node:fs';

const RATE = 44100;
const FRAME = 8;

function play(fifo, outPath, gapsPath) {
  const fd = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
  const out = openSync(outPath, 'a');
  const gaps = gapsPath ? openSync(gapsPath, 'a') : null;
  let played = 0; // frames written to OUT
  const buf = Buffer.alloc(1 << 18);
  const tick = new Int32Array(new SharedArrayBuffer(4));
  const start = process.hrtime.bigint();
  let due = 0n; // frames due since the start
  let held = Buffer.alloc(0); // a part of a frame read last time
  for (;;) {
    Atomics.wait(tick, 0, 0, 5);
    const now = ((process.hrtime.bigint() - start) * BigInt(RATE)) / 1_000_000_000n;
    const owed = Number(now - due) * FRAME;
    due = now;
    const frames = [];
    let got = held.length;
    if (held.length) frames.push(held);
    while (got < owed) {
      let n = 0;
      try {
        n = readSync(fd, buf, 0, Math.min(buf.length, owed - got), null);
      } catch (e) {
        if (e.code !== 'EAGAIN') throw e;
      }
      if (n <= 0) break;
      frames.push(Buffer.from(buf.subarray(0, n)));
      got += n;
    }
    const read = Buffer.concat(frames);
    const whole = read.length - (read.length % FRAME);
    held = read.subarray(whole);
    const mono = Buffer.alloc((owed / FRAME) * 4); // what the pipe lacked stays silent
    for (let i = 0; i < whole / FRAME; i++) mono.writeFloatLE((read.readFloatLE(i * FRAME) + read.readFloatLE(i * FRAME + 4)) / 2, i * 4);
    writeSync(out, mono);
    const lacked = owed / FRAME - whole / FRAME;
    if (gaps !== null && lacked > 0) {
      const record = Buffer.alloc(8);
      record.writeUInt32LE(played + whole / FRAME, 0);
      record.writeUInt32LE(lacked, 4);
      writeSync(gaps, record);
    }
    played += owed / FRAME;
  }
}

// The device plays until it is killed.
play(process.argv[2], process.argv[3], process.argv[4]);
