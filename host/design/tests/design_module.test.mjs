// The design page's module against simhost: the same flags, run by the
// native simhost on the command line and by the WebAssembly module in node,
// give the same CSV bytes (so every value of every row bit for bit), the
// same figures and summary lines as simhost prints them, and the same
// refusals; with controller parameters set, against simhost running the
// FMU with --set.
//
// INVCTL_DESIGN_WASM names the module, SIMHOST the native simhost (the
// linux preset's), SIMHOST_FMU that build's FMI 3 FMU, unpacked; CTest sets
// them.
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
const fmu = process.env.SIMHOST_FMU;
const fmuMissing = !fmu || !existsSync(fmu);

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
        } else if (name === "set") {
            const [parameter, number] = value.split("=");
            module.setParameter(parameter, flagNumber(number));
        } else if (name === "load-step" || name === "vdc-step") {
            const [time, level] = value.split(":").map(flagNumber);
            if (name === "load-step") module.addLoadStep(time, level);
            else module.addVdcStep(time, level);
        } else {
            module.set(name, flagNumber(value));
        }
    }
}

// The summary's figures as simhost prints them (analysis/result_lines.cpp: %.4g,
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

// The summary's lines after the run's extent and speed, up to the files
// written: its figures or why there are none, then its notes.
function resultLines(stdout) {
    const lines = stdout.split("\n");
    const first = lines.findIndex((l) => l.startsWith("steps per second")) + 1;
    return lines.slice(first, lines.findIndex((l) => l.startsWith("output ")));
}

function noteLines(stdout) {
    return resultLines(stdout).filter((l) => l.startsWith("note ")).map((l) =>
        l.replace(/^note +/, ""));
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

// Runs with the controller's parameters moved off their built-in values,
// which simhost runs through the FMU (--set).
const parameterRuns = [
    { name: "Kp 1.0", flags: ["--set", "Kp=1.0"] },
    { name: "KiT 0.3", flags: ["--set", "KiT=0.3"] },
    { name: "a 5 kHz carrier", flags: ["--set", "fc=5000"] },
    { name: "a 20 kHz carrier with a load step", flags: ["--set", "fc=20000", "--load-step",
                                                       "0.1:20"] },
    { name: "no soft start", flags: ["--set", "Tiempo=0", "--stop-time", "0.1"] },
    // (Not on the average bridge, whose THD is rounding noise, 3e-13 %, and
    // so a figure where the module's libm may differ in the printed digits.)
    { name: "other bases", flags: ["--set", "Vbase=400", "--set", "Ibase=25"] },
    // A pole outside the unit circle: the note says so, and the run grows.
    { name: "Kp 1.2, unstable", flags: ["--set", "Kp=1.2"] },
];

const parameterRefusals = [
    { name: "a negative Kp", flags: ["--set", "Kp=-1"] },
    { name: "a KiT of 0", flags: ["--set", "KiT=0"] },
    { name: "an infinite carrier", flags: ["--set", "fc=inf"] },
    { name: "a negative soft start", flags: ["--set", "Tiempo=-1"] },
    { name: "a voltage base that is no number", flags: ["--set", "Vbase=nan"] },
    // A 400 kHz carrier's period, 2.5e-6 s, is 1 step of 2e-6 s: the block
    // would never sample (the built-in 10 kHz would).
    { name: "a carrier the step misses", flags: ["--set", "fc=4e5", "--step-size", "2e-6"] },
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
            // The names the page gives the rows' columns are the file's.
            assert.deepEqual(module.columnNames(), expected.slice(0, expected.indexOf("\n")).split(","));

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
            assert.deepEqual(module.summaryLines(), resultLines(stdout));
            assert.deepEqual(module.notes(), noteLines(stdout));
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

    // With parameters set, simhost runs the FMU.
    const withFmu = { skip: fmuMissing &&
                      `no FMU at ${fmu || "(SIMHOST_FMU unset)"}: build the linux preset first` };
    const native = (flags, file) =>
        spawnSync(simhost, ["--library", fmu, ...flags, "--output-file", file],
                  { encoding: "utf8" });

    for (const run of parameterRuns) {
        test(`${run.name}: the same CSV bytes, summary lines and notes`, withFmu, () => {
            const file = join(scratch, "run.csv");
            const simhostRun = native(run.flags, file);
            assert.equal(simhostRun.status, 0, simhostRun.stderr);
            applyFlags(module, run.flags);
            assert.equal(module.run(), null);
            assert.ok(module.csv() === readFileSync(file, "utf8"),
                      "the module's CSV differs from simhost's");
            assert.deepEqual(module.summaryLines(), resultLines(simhostRun.stdout));
            assert.deepEqual(module.notes(), noteLines(simhostRun.stdout));

            // The loop's largest pole, as the stability note words it (%.4g).
            const loop = module.loop();
            const largest = Math.hypot(loop.poles[0].re, loop.poles[0].im);
            assert.ok(Math.abs(largest / loop.spectralRadius - 1) < 1e-9);
            const unstable = /its largest pole (\S+) in magnitude/.exec(simhostRun.stdout);
            assert.equal(loop.prediction === null, unstable !== null);
            if (unstable) assert.equal(Number(largest.toPrecision(4)), Number(unstable[1]));
        });
    }

    for (const refusal of parameterRefusals) {
        test(`${refusal.name}: refused with --set's message`, withFmu, () => {
            const simhostRun = native(refusal.flags, join(scratch, "refused.csv"));
            assert.equal(simhostRun.status, 2, simhostRun.stderr);
            applyFlags(module, refusal.flags);
            assert.equal(`simhost: error: ${module.run()}\n`, simhostRun.stderr);
            assert.deepEqual(module.summaryLines(), []);
            assert.equal(module.loop(), null);
        });
    }

    test("the parameters are the FMU's, with their units, rules and built-in values", withFmu,
         () => {
        const description = readFileSync(join(fmu, "modelDescription.xml"), "utf8");
        module.reset();
        const parameters = module.parameters();
        assert.deepEqual(parameters.map((p) => p.name), ["Vbase", "Ibase", "KiT", "Kp", "fc",
                                                          "Tiempo"]);
        for (const p of parameters) {
            const variable = new RegExp(`<Float64 name="${p.name}" [^>]*causality="parameter"[^>]*>`)
                .exec(description)[0];
            const attribute = (name) => new RegExp(` ${name}="([^"]*)"`).exec(variable)?.[1];
            assert.equal(p.builtIn, Number(attribute("start")), p.name);
            assert.equal(module.getParameter(p.name), p.builtIn, p.name);
            assert.equal(p.unit, attribute("unit") ?? "", p.name);
            assert.ok(attribute("description").startsWith(p.description), p.name);
            // The FMU says "greater than 0" of a value that must be positive.
            assert.equal(p.rule === "positive", attribute("description").endsWith("(greater than 0)"),
                         p.name);
            assert.equal(p.ruleWords, p.rule === "positive" ? "positive and finite"
                                                           : "finite and not negative");
            assert.equal(p.inLoop, p.name !== "Tiempo", p.name);
        }
        module.setParameter("Kp", 1.5);
        module.reset();
        assert.equal(module.getParameter("Kp"), 0.8);
    });
});

describe("the design module's settings and traces", { skip: simhostMissing &&
        `no native simhost at ${simhost || "(SIMHOST unset)"}: build the linux preset first` }, () => {
    let module;
    before(async () => {
        module = await instantiateDesignModule(readFileSync(wasmPath));
    });

    test("each setting is simhost's flag with its unit and --help text", () => {
        const help = execFileSync(simhost, ["--help"], { encoding: "utf8" });
        const quantities = module.quantities();
        assert.deepEqual(quantities.map((q) => q.name), module.settingNames());
        for (const q of quantities) {
            const line = new RegExp(`^  --${q.name} NUMBER=\\S*(?: Excludes:[^\\n]*)?\\s+(.+)$`, "m")
                .exec(help);
            assert.ok(line, q.name);
            assert.equal(q.help, line[1], q.name);
            assert.ok(q.help.includes(`, ${q.unit}`), q.name);
        }
    });

    // The bridge over Vdc at each row: out[0] itself on the average bridge
    // (its voltage is out[0] x Vdc), one of -1, 0 and 1 on the switched one.
    const bridges = [
        { name: "average", check: (bridge, row) => Object.is(bridge, row[6]) },
        { name: "switched", check: (bridge) => bridge === -1 || bridge === 0 || bridge === 1 },
    ];
    for (const { name, check } of bridges) {
        test(`the ${name} bridge's trace is aligned with the rows`, () => {
            applyFlags(module, ["--model", name, "--stop-time", "0.02", "--output-interval", "0"]);
            assert.equal(module.run(), null);
            const values = module.values();
            const bridge = module.bridge();
            const columns = module.columns();
            assert.equal(bridge.length, values.length / columns);
            bridge.forEach((b, k) => {
                const row = values.subarray(k * columns, (k + 1) * columns);
                assert.ok(check(b, row), `row ${k + 1}: ${b}`);
            });
        });
    }

    test("the loop needs no run and has none without a sampling instant", () => {
        module.reset();
        const loop = module.loop();
        assert.equal(loop.poles.length, 5);
        assert.equal(loop.intervalSteps, 50);
        assert.equal(loop.interval, 50 * 1e-6); // steps x dt, as the loop computes it
        assert.ok(loop.spectralRadius < 1 && loop.prediction !== null);
        // A 100 us step: the block's carrier of 10 kHz has no peak to sample at.
        module.set("step-size", 1e-4);
        assert.equal(module.loop(), null);
    });
});
