// The design page's module against simhost: the same flags, run by the
// native simhost on the command line and by the WebAssembly module in node,
// give the same CSV bytes (so every value of every row bit for bit), the
// same figures as simhost's summary prints them, and the same refusals.
//
// INVCTL_DESIGN_WASM names the module, SIMHOST the native simhost (the
// linux preset's); CTest sets both.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { instantiateDesignModule } from "../design_module.js";

const wasmPath = process.env.INVCTL_DESIGN_WASM;
const simhost = process.env.SIMHOST;
const simhostMissing = !simhost || !existsSync(simhost);

// A number as simhost reads it: JavaScript's Number() rounds decimals
// correctly too, but spells the infinities otherwise.
function flagNumber(text) {
    const infinity = /^([+-]?)inf(inity)?$/i.exec(text);
    if (infinity) return infinity[1] === "-" ? -Infinity : Infinity;
    return Number(text);
}

// The module's settings for simhost's circuit and grid flags.
function applyFlags(module, flags) {
    module.reset();
    module.clearSteps();
    module.setAverageBridge(false);
    for (let k = 0; k < flags.length; k += 2) {
        const name = flags[k].replace(/^--/, "");
        const value = flags[k + 1];
        if (name === "model") {
            module.setAverageBridge(value === "average");
        } else if (name === "load-step" || name === "vdc-step") {
            const [time, level] = value.split(":").map(flagNumber);
            if (name === "load-step") module.addLoadStep(time, level);
            else module.addVdcStep(time, level);
        } else {
            module.set(name, flagNumber(value));
        }
    }
}

// The summary's figures as simhost prints them (cli/summary.cpp: %.4g,
// four and two decimals, %.3g of the percentage), from the module's values.
function summaryFigures(f) {
    return {
        "vc RMS": Number(f.vc_rms.toPrecision(4)),
        "amplitude ratio": Number(f.amplitude_ratio.toFixed(4)),
        "phase lag": Number(f.phase_lag_deg.toFixed(2)),
        "vc THD": Number((100 * f.vc_thd).toPrecision(3)),
        "peak iL": Number(f.peak_iL.toPrecision(4)),
    };
}

// The same figures read from simhost's summary.
function printedFigures(stdout) {
    const figures = {};
    for (const label of Object.keys(summaryFigures({ vc_rms: 0, amplitude_ratio: 0,
                                                     phase_lag_deg: 0, vc_thd: 0, peak_iL: 0 }))) {
        const line = new RegExp(`^  ${label} +(\\S+)`, "m").exec(stdout);
        if (line) figures[label] = Number(line[1]);
    }
    return figures;
}

const runs = [
    { name: "the default 0.2 s run", flags: [] },
    { name: "a load step", flags: ["--load-step", "0.1:20"] },
    { name: "a bus step", flags: ["--vdc-step", "0.12:350"] },
    { name: "a load step to no load and back, and a bus step",
      flags: ["--load-step", "0.08:inf", "--load-step", "0.14:30", "--vdc-step", "0.1:380"] },
    { name: "the average bridge with every step written",
      flags: ["--model", "average", "--stop-time", "0.05", "--output-interval", "0"] },
    { name: "a run too short for figures", flags: ["--stop-time", "0.03"] },
    { name: "a run whose figures' window overlaps the soft start", flags: ["--stop-time", "0.12"] },
    // The average bridge on a 1 uH filter runs away within milliseconds:
    // infinities and NaNs in the rows.
    { name: "a diverging run",
      flags: ["--model", "average", "--inductance", "1e-6", "--output-interval", "0.001"] },
];

const refusals = [
    { name: "no bus", flags: ["--vdc", "0"] },
    { name: "a step too coarse for the carrier", flags: ["--step-size", "1e-4"] },
    { name: "a negative load step", flags: ["--load-step", "0.1:-5"] },
    { name: "a stop before the start", flags: ["--stop-time", "-1"] },
];

describe("the design module runs as simhost does", { skip: simhostMissing &&
        `no native simhost at ${simhost || "(SIMHOST unset)"}: build the linux preset first` }, () => {
    let module;
    let scratch;
    before(async () => {
        module = await instantiateDesignModule(readFileSync(wasmPath));
        scratch = mkdtempSync(join(tmpdir(), "design-module-"));
    });
    after(() => rmSync(scratch, { recursive: true, force: true }));

    for (const run of runs) {
        test(`${run.name}: the same CSV bytes, values and figures`, () => {
            const file = join(scratch, "run.csv");
            const stdout = execFileSync(simhost, [...run.flags, "--output-file", file],
                                        { encoding: "utf8" });
            const expected = readFileSync(file, "utf8");
            applyFlags(module, run.flags);
            assert.equal(module.run(), null);
            const csv = module.csv();
            assert.equal(csv.length, expected.length);
            assert.ok(csv === expected, "the module's CSV differs from simhost's");

            // The doubles behind the text: the shortest text reads back as
            // the very double, so each field names its value exactly.
            const values = module.values();
            const lines = expected.trimEnd().split("\n").slice(1);
            assert.equal(values.length, lines.length * module.columns());
            lines.forEach((line, row) => {
                line.split(",").forEach((field, column) => {
                    const value = values[row * module.columns() + column];
                    const read = flagNumber(field);
                    assert.ok(Number.isNaN(read) ? Number.isNaN(value) : Object.is(read, value),
                              `row ${row + 1}, column ${column + 1}: ${value} for ${field}`);
                });
            });

            const { state, figures, divergence, overlapsSoftStart } = module.figures();
            const printed = printedFigures(stdout);
            if (/^\(diverged at /m.test(stdout)) {
                assert.equal(state, "diverged");
                assert.ok(stdout.includes(`\n(${divergence}: no closed-loop figures)\n`), divergence);
            } else if (Object.keys(printed).length === 0) {
                assert.equal(state, "none");
                assert.match(stdout, /no closed-loop figures/);
            } else {
                assert.equal(state, "figures");
                assert.equal(divergence, "");
                assert.deepEqual(summaryFigures(figures), printed);
            }
            assert.equal(overlapsSoftStart, stdout.includes("the window overlaps the soft start"));
        });
    }

    for (const refusal of refusals) {
        test(`${refusal.name}: refused with simhost's message`, () => {
            const simhostRun = spawnSync(simhost, [...refusal.flags, "--output-file",
                                                   join(scratch, "refused.csv")],
                                         { encoding: "utf8" });
            assert.equal(simhostRun.status, 2, simhostRun.stderr);
            applyFlags(module, refusal.flags);
            const message = module.run();
            assert.equal(`simhost: error: ${message}\n`, simhostRun.stderr);
            assert.equal(module.values().length, 0);
            assert.equal(module.csv(), "");
            assert.equal(module.figures().state, "none");
        });
    }
});
