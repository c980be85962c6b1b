// The design page's simulator (invctl_design.wasm) from JavaScript, in a
// page or in node: instantiated from its bytes (a page opened from file://
// cannot fetch them), with the few WebAssembly System Interface calls the C
// library links in answered here, since the module reads no file, writes
// none and has no command line.

// What a WASI call returns: success, or "not supported".
const success = 0;
const notSupported = 58;

// Instantiates the module from `bytes` (an ArrayBuffer or a typed array) and
// resolves to a DesignModule.
export async function instantiateDesignModule(bytes) {
    let memory = null;
    const wasi = {
        // The engine times its loop (a report the page does not show).
        clock_time_get(_clock, _precision, timePointer) {
            const nanoseconds = BigInt(Math.round(performance.now() * 1e6));
            new DataView(memory.buffer).setBigUint64(timePointer, nanoseconds, true);
            return success;
        },
        // Standard output and error: whatever the C library would print
        // (it prints nothing in a run) is counted as written and dropped.
        fd_write(_fd, iovecs, count, writtenPointer) {
            const view = new DataView(memory.buffer);
            let written = 0;
            for (let k = 0; k < count; ++k) written += view.getUint32(iovecs + 8 * k + 4, true);
            view.setUint32(writtenPointer, written, true);
            return success;
        },
        fd_close: () => success,
        fd_seek: () => notSupported,
    };
    const { instance } = await WebAssembly.instantiate(bytes, { wasi_snapshot_preview1: wasi });
    memory = instance.exports.memory;
    instance.exports._initialize();
    return new DesignModule(instance.exports);
}

export class DesignModule {
    constructor(exports) {
        this.exports = exports;
        this.settingIndex = new Map();
        for (let k = 0; k < exports.design_setting_count(); ++k) {
            this.settingIndex.set(this.text(exports.design_setting_name(k)), k);
        }
        this.figureNames = [];
        for (let k = 0; k < exports.design_figure_count(); ++k) {
            this.figureNames.push(this.text(exports.design_figure_name(k)));
        }
        this.parameterIndex = new Map();
        for (let k = 0; k < exports.design_parameter_count(); ++k) {
            this.parameterIndex.set(this.text(exports.design_parameter_name(k)), k);
        }
    }

    // The NUL-terminated text at `pointer` in the module's memory.
    text(pointer, length) {
        const bytes = new Uint8Array(this.exports.memory.buffer, pointer);
        const end = length ?? bytes.indexOf(0);
        return new TextDecoder().decode(bytes.subarray(0, end));
    }

    // The names of the numeric settings: simhost's flags without the dashes.
    settingNames() {
        return [...this.settingIndex.keys()];
    }

    // The numeric settings with their units and simhost's --help text of
    // their flags: [{name, unit, help}], the grid's then the circuit's.
    quantities() {
        const e = this.exports;
        return this.settingNames().map((name, k) => ({
            name,
            unit: this.text(e.design_setting_unit(k)),
            help: this.text(e.design_setting_help(k)),
        }));
    }

    // The controller's parameters, as its table has them: [{name, unit,
    // rule: "positive" | "not_negative", ruleWords, description, inLoop,
    // builtIn}].
    parameters() {
        const e = this.exports;
        return [...this.parameterIndex.entries()].map(([name, k]) => ({
            name,
            unit: this.text(e.design_parameter_unit(k)),
            rule: e.design_parameter_rule(k) === 1 ? "not_negative" : "positive",
            ruleWords: this.text(e.design_parameter_rule_words(k)),
            description: this.text(e.design_parameter_description(k)),
            inLoop: e.design_parameter_in_loop(k) === 1,
            builtIn: e.design_parameter_built_in(k),
        }));
    }

    // A controller parameter for the runs from now on (simhost's --set
    // NAME=VALUE); any number: run() refuses one its rule does not take.
    setParameter(name, value) {
        const index = this.parameterIndex.get(name);
        if (index === undefined) throw new Error(`no parameter ${name}`);
        this.exports.design_parameter_set(index, value);
    }

    getParameter(name) {
        const index = this.parameterIndex.get(name);
        if (index === undefined) throw new Error(`no parameter ${name}`);
        return this.exports.design_parameter_get(index);
    }

    // Back to simhost's defaults: its grid and circuit, no steps, the
    // switched bridge, the built-in parameters.
    reset() {
        this.exports.design_reset();
    }

    set(name, value) {
        const index = this.settingIndex.get(name);
        if (index === undefined) throw new Error(`no setting ${name}`);
        this.exports.design_set(index, value);
    }

    get(name) {
        return this.exports.design_get(this.settingIndex.get(name));
    }

    setAverageBridge(average) {
        this.exports.design_set_average_bridge(average ? 1 : 0);
    }

    addLoadStep(time, ohms) {
        this.exports.design_add_load_step(time, ohms);
    }

    addVdcStep(time, volts) {
        this.exports.design_add_vdc_step(time, volts);
    }

    clearSteps() {
        this.exports.design_clear_steps();
    }

    // Runs the settings: null when it ran, else simhost's message refusing
    // them.
    run() {
        if (this.exports.design_run()) return null;
        return this.text(this.exports.design_refusal());
    }

    // The output rows, design_columns() doubles each, row after row: a view
    // of the module's memory, valid until the next run.
    values() {
        const count = this.exports.design_rows() * this.exports.design_columns();
        return new Float64Array(this.exports.memory.buffer, this.exports.design_values(), count);
    }

    columns() {
        return this.exports.design_columns();
    }

    // The rows' column names, the output file's header: time, the five
    // inputs, the six outputs.
    columnNames() {
        const names = [];
        for (let k = 0; k < this.exports.design_columns(); ++k) {
            names.push(this.text(this.exports.design_column_name(k),
                                 this.exports.design_column_name_length(k)));
        }
        return names;
    }

    // The figures' window, in reference periods, and the highest harmonic
    // of their THD.
    figurePeriods() {
        return this.exports.design_figure_periods();
    }

    maxHarmonic() {
        return this.exports.design_max_harmonic();
    }

    // The rows as simhost's CSV file holds them.
    csv() {
        const pointer = this.exports.design_csv();
        return this.text(pointer, this.exports.design_csv_length());
    }

    // {state: "figures" | "diverged" | "none", figures: {name: value},
    // divergence: where it ran away, as simhost says it, or "",
    // overlapsSoftStart: whether the figures' window begins in the soft
    // start}.
    figures() {
        const state = ["none", "figures", "diverged"][this.exports.design_figures_state()];
        const divergence = this.text(this.exports.design_divergence());
        const overlapsSoftStart = this.exports.design_window_overlaps_soft_start() === 1;
        const figures = {};
        if (state === "figures") {
            const values = new Float64Array(this.exports.memory.buffer,
                                            this.exports.design_figures(), this.figureNames.length);
            this.figureNames.forEach((name, k) => (figures[name] = values[k]));
        }
        return { state, figures, divergence, overlapsSoftStart };
    }

    // The lines NUL-terminated text at `pointer` holds, one per '\n'.
    lines(pointer) {
        const text = this.text(pointer);
        return text === "" ? [] : text.slice(0, -1).split("\n");
    }

    // The last run's summary lines after its extent, as simhost prints
    // them: its figures or why there are none, then "note ..." lines.
    summaryLines() {
        return this.lines(this.exports.design_summary());
    }

    // The last run's operating notes alone, one text each.
    notes() {
        return this.lines(this.exports.design_notes());
    }

    // The bridge voltage over Vdc at each output row's step, aligned with
    // values()'s rows: a view of the module's memory, valid until the next
    // run.
    bridge() {
        return new Float64Array(this.exports.memory.buffer, this.exports.design_bridge(),
                                this.exports.design_rows());
    }

    // The sampled loop of the current settings, without a run: null when the
    // step gives the block no sampling instant (or simhost would refuse the
    // settings), else {poles: [{re, im}] x5 (largest magnitude first),
    // spectralRadius, intervalSteps, interval (s), prediction: {ratio,
    // phaseLagDeg} at the reference's frequency, or null when unstable}.
    loop() {
        if (!this.exports.design_loop()) return null;
        const v = new Float64Array(this.exports.memory.buffer, this.exports.design_loop_values(),
                                   16);
        const poles = [];
        for (let k = 0; k < 5; ++k) poles.push({ re: v[2 * k], im: v[2 * k + 1] });
        return {
            poles,
            spectralRadius: v[10],
            intervalSteps: v[11],
            interval: v[12],
            prediction: v[13] === 1 ? { ratio: v[14], phaseLagDeg: v[15] } : null,
        };
    }
}
