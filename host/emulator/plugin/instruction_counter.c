/* A QEMU plugin that counts the instructions of each interrupt of the
   firmware: from the first instruction of its handler (entry=ADDRESS) to
   the instruction the interrupted code resumes at (resume=ADDRESS), the
   exception return included. It adds each count to a histogram in the
   emulated board's mailbox file (mailbox=PATH), which simhost reads once the
   firmware has acknowledged the end of the run.

   Instructions are counted a translated block at a time, inline: QEMU ends
   a block at every branch, so each runs whole. The handler's first
   instruction starts a block (the exception enters there), and so does the
   resume address (it follows an instruction barrier), so counts taken at
   both are exact: they agree with single-stepping in gdb. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "firmware/mailbox.h"
#include "emulator/plugin/qemu_plugin_api.h"

__attribute__((visibility("default"))) int qemu_plugin_version = SIMHOST_QEMU_PLUGIN_VERSION;

static uint64_t executed; /* instructions run so far */
static uint64_t at_entry; /* `executed` when the handler began */
static int inside;        /* an interrupt is being counted */
static uint64_t entry_address;
static uint64_t resume_address;
static uint32_t* histogram; /* in the mapped file */

static void on_entry(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    (void)userdata;
    at_entry = executed;
    inside = 1;
}

static void on_resume(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    (void)userdata;
    if (!inside) return;
    inside = 0;
    /* Both counts include the block that starts here: the difference is
       the interrupt's own. */
    uint64_t n = executed - at_entry;
    if (n >= INVCTL_HISTOGRAM_BINS) n = INVCTL_HISTOGRAM_BINS - 1;
    histogram[n] += 1;
}

static void on_translation(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        const uint64_t address = qemu_plugin_insn_vaddr(insn);
        if (address == entry_address) {
            qemu_plugin_register_vcpu_insn_exec_cb(insn, on_entry, QEMU_PLUGIN_CB_NO_REGS, NULL);
        } else if (address == resume_address) {
            qemu_plugin_register_vcpu_insn_exec_cb(insn, on_resume, QEMU_PLUGIN_CB_NO_REGS, NULL);
        }
    }
}

static int parse_address(const char* text, uint64_t* address) {
    char* end;
    *address = strtoull(text, &end, 0);
    return *text != '\0' && *end == '\0';
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv) {
    (void)info;
    const char* file = NULL;
    int have_entry = 0, have_resume = 0;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "mailbox=", 8) == 0) {
            file = argv[i] + 8;
        } else if (strncmp(argv[i], "entry=", 6) == 0) {
            have_entry = parse_address(argv[i] + 6, &entry_address);
        } else if (strncmp(argv[i], "resume=", 7) == 0) {
            have_resume = parse_address(argv[i] + 7, &resume_address);
        } else {
            fprintf(stderr, "instruction counter: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    if (!file || !have_entry || !have_resume) {
        fprintf(stderr, "instruction counter: needs mailbox=PATH,entry=ADDRESS,resume=ADDRESS\n");
        return -1;
    }
    const int fd = open(file, O_RDWR);
    if (fd < 0) {
        perror(file);
        return -1;
    }
    void* mapped = mmap(NULL, INVCTL_MAILBOX_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        perror(file);
        return -1;
    }
    histogram = (uint32_t*)mapped + INVCTL_HISTOGRAM_OFFSET / sizeof(uint32_t);
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
    return 0;
}
