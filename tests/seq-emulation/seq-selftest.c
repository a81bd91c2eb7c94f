/* Checks the emulated ALSA sequencer from the outside: a testbed with the emulation, and a MIDI client
 * on JUCE's real ALSA code (SeqProbe) run under umockdev's preload and driven over a pipe.
 *
 * Usage: seq-selftest <SeqProbe> <case> [listings], case one of: listing, sysex, removal, open-fault, churn,
 * watched (listings: how many times churn lists, 200 unless given).
 * Exits 0 when the case holds; otherwise prints what differed and exits 1. */
#include "harness/rivu-emulator/alsa-seq.h"

#include <errno.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct
{
    UMockdevTestbed* testbed;
    RivuSeq* seq;
    int rivu;
    int other;
    GMutex lock;
    GPtrArray* events; /* "client:port hex", in arrival order */
    GSubprocess* probe;
    GOutputStream* to_probe;
    GDataInputStream* from_probe;
    int failures;
} Fixture;

static const char* const bootloader_message =
    "F0 00 3C 52 02 02 11 00 42 4F 4F 54 20 4B 49 56 00 F7"; /* the installer's 18 bytes */

static void check (Fixture* f, gboolean ok, const char* what)
{
    if (!ok)
    {
        fprintf (stderr, "FAILED: %s\n", what);
        f->failures++;
    }
}

static void check_text (Fixture* f, const char* actual, const char* expected, const char* what)
{
    if (g_strcmp0 (actual, expected) != 0)
    {
        fprintf (stderr, "FAILED: %s\n  expected: %s\n  actual:   %s\n", what, expected, actual);
        f->failures++;
    }
}

static char* to_hex (const guint8* bytes, gsize length)
{
    GString* text = g_string_new (NULL);
    for (gsize i = 0; i < length; i++)
        g_string_append_printf (text, i == 0 ? "%02X" : " %02X", bytes[i]);
    return g_string_free (text, FALSE);
}

/* Runs on the testbed's worker thread. */
static void on_bytes (int client, int port, const guint8* bytes, gsize length, gpointer user_data)
{
    Fixture* f = user_data;
    g_autofree char* hex = to_hex (bytes, length);
    g_mutex_lock (&f->lock);
    g_ptr_array_add (f->events, g_strdup_printf ("%d:%d %s", client, port, hex));
    g_mutex_unlock (&f->lock);
}

/* The events seen so far, one a line. */
static char* events_text (Fixture* f)
{
    g_mutex_lock (&f->lock);
    g_ptr_array_add (f->events, NULL);
    char* text = g_strjoinv ("\n", (char**) f->events->pdata);
    g_ptr_array_remove_index (f->events, f->events->len - 1);
    g_mutex_unlock (&f->lock);
    return text;
}

static char* received_hex (Fixture* f, int client)
{
    g_autoptr (GByteArray) bytes = rivu_seq_received (f->seq, client);
    return to_hex (bytes->data, bytes->len);
}

/* Sends one command and returns the answer: the lines before the closing ". " line, then that line. */
static char* ask (Fixture* f, const char* command)
{
    g_autofree char* line = g_strconcat (command, "\n", NULL);
    if (!g_output_stream_write_all (f->to_probe, line, strlen (line), NULL, NULL, NULL))
        g_error ("cannot write to the probe");
    GString* answer = g_string_new (NULL);
    for (;;)
    {
        g_autofree char* got = g_data_input_stream_read_line (f->from_probe, NULL, NULL, NULL);
        if (got == NULL)
            g_error ("the probe ended while answering \"%s\"; so far: %s", command, answer->str);
        if (answer->len > 0)
            g_string_append_c (answer, '\n');
        g_string_append (answer, got);
        if (g_str_has_prefix (got, ". "))
            return g_string_free (answer, FALSE);
    }
}

static void start_probe (Fixture* f, const char* probe_path)
{
    g_autoptr (GSubprocessLauncher) launcher =
        g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    /* The testbed has set UMOCKDEV_DIR in this process's environment already. */
    g_subprocess_launcher_setenv (launcher, "LD_PRELOAD", "libumockdev-preload.so.0", TRUE);
    g_autoptr (GError) error = NULL;
    f->probe = g_subprocess_launcher_spawn (launcher, &error, probe_path, NULL);
    if (f->probe == NULL)
        g_error ("cannot start %s: %s", probe_path, error->message);
    f->to_probe = g_subprocess_get_stdin_pipe (f->probe);
    f->from_probe = g_data_input_stream_new (g_subprocess_get_stdout_pipe (f->probe));
}

static void stop_probe (Fixture* f)
{
    const char quit[] = "quit\n";
    g_output_stream_write_all (f->to_probe, quit, strlen (quit), NULL, NULL, NULL);
    g_autoptr (GError) error = NULL;
    if (!g_subprocess_wait_check (f->probe, NULL, &error))
        check (f, FALSE, "the probe ends cleanly");
    g_clear_object (&f->from_probe);
    g_clear_object (&f->probe);
}

/* Waits up to two seconds for the open files to be closed on the emulation's side. */
static guint wait_for_user_clients (Fixture* f, guint wanted)
{
    guint count = rivu_seq_user_client_count (f->seq);
    for (int i = 0; i < 200 && count != wanted; i++)
    {
        g_usleep (10000);
        count = rivu_seq_user_client_count (f->seq);
    }
    return count;
}

static const char* const full_listing = "14-0 Midi Through Port-0\n"
                                        "20-0 KIV Rivu MIDI 1\n"
                                        "24-0 Other Synth MIDI 1\n"
                                        ". end";

/* Every writable port is listed once, in client order, and no read-only one. */
static void case_listing (Fixture* f)
{
    g_autofree char* listing = ask (f, "list");
    check_text (f, listing, full_listing, "JUCE lists the writable ports");
}

/* The bootloader message, a note and two SysEx messages (one longer than JUCE's first encoder buffer)
 * arrive once each, in order and byte for byte, at the port they were sent to. */
static void case_sysex (Fixture* f)
{
    g_autofree char* opened = ask (f, "open KIV Rivu MIDI 1");
    check_text (f, opened, ". opened", "JUCE opens the port");

    GString* long_sysex = g_string_new ("F0");
    for (int i = 0; i < 5000; i++)
        g_string_append_printf (long_sysex, " %02X", i % 0x80);
    g_string_append (long_sysex, " F7");
    const char* messages[] = {bootloader_message, "90 3C 64", "F0 7E 7F 06 01 F7", long_sysex->str};

    GString* expected = g_string_new (NULL);
    GString* all_bytes = g_string_new (NULL);
    for (gsize i = 0; i < G_N_ELEMENTS (messages); i++)
    {
        g_autofree char* command = g_strconcat ("send ", messages[i], NULL);
        g_autofree char* sent = ask (f, command);
        check_text (f, sent, ". sent", "JUCE sends");
        g_string_append_printf (expected, "%s20:0 %s", i == 0 ? "" : "\n", messages[i]);
        g_string_append_printf (all_bytes, "%s%s", i == 0 ? "" : " ", messages[i]);
    }
    g_autofree char* events = events_text (f);
    check_text (f, events, expected->str, "each message arrives once, whole, at 20:0");
    g_autofree char* record = received_hex (f, f->rivu);
    check_text (f, record, all_bytes->str, "the record holds every byte");
    g_autofree char* other = received_hex (f, f->other);
    check_text (f, other, "", "nothing reaches the other device");

    g_autofree char* closed = ask (f, "close");
    check_text (f, closed, ". closed", "JUCE closes the port");
    g_string_free (long_sysex, TRUE);
    g_string_free (expected, TRUE);
    g_string_free (all_bytes, TRUE);
}

/* A device removed at run time leaves the listing, and what is still sent to its open port goes
 * nowhere, even once it is plugged in again; opened anew, it receives again. */
static void case_removal (Fixture* f)
{
    g_autofree char* opened = ask (f, "open KIV Rivu MIDI 1");
    check_text (f, opened, ". opened", "JUCE opens the port");

    check (f, rivu_seq_remove_client (f->seq, f->rivu), "the device can be removed");
    g_autofree char* listing = ask (f, "list");
    check_text (f, listing, "14-0 Midi Through Port-0\n24-0 Other Synth MIDI 1\n. end", "the port is gone");

    g_autofree char* command = g_strconcat ("send ", bootloader_message, NULL);
    g_autofree char* sent = ask (f, command);
    check_text (f, sent, ". sent", "JUCE still sends to the port it had open");
    g_autofree char* events = events_text (f);
    check_text (f, events, "", "nothing is delivered after the removal");

    check (f, rivu_seq_add_client (f->seq, "KIV Rivu", "KIV Rivu MIDI 1") == f->rivu, "it comes back as 20");
    g_autofree char* again = ask (f, "list");
    check_text (f, again, full_listing, "the port is listed again");
    g_autofree char* stale = ask (f, command);
    g_autofree char* after = events_text (f);
    check_text (f, after, "", "the old connection does not reach the device plugged in again");

    g_autofree char* reopened = ask (f, "open KIV Rivu MIDI 1");
    check_text (f, reopened, ". opened", "JUCE opens the port again");
    g_autofree char* resent = ask (f, command);
    g_autofree char* delivered = events_text (f);
    g_autofree char* expected = g_strconcat ("20:0 ", bootloader_message, NULL);
    check_text (f, delivered, expected, "the message reaches the device plugged in again");
}

/* A port that cannot be opened refuses subscriptions with the errno given; JUCE then refuses to
 * open it, and nothing can be sent into it. Cleared, the port opens again. */
static void case_open_fault (Fixture* f)
{
    rivu_seq_set_open_error (f->seq, f->rivu, EBUSY);
    g_autofree char* refused = ask (f, "connect 20 0");
    check_text (f, refused, ". connect -16", "subscribing fails with -EBUSY");
    g_autofree char* other = ask (f, "connect 24 0");
    check_text (f, other, ". connect 0", "the other device still opens");

    g_autofree char* opened = ask (f, "open KIV Rivu MIDI 1");
    check_text (f, opened, ". open-failed", "JUCE does not open a port that refuses the connection");
    g_autofree char* command = g_strconcat ("send ", bootloader_message, NULL);
    g_autofree char* sent = ask (f, command);
    check_text (f, sent, ". not-open", "nothing is sent");
    g_autofree char* events = events_text (f);
    check_text (f, events, "", "nothing arrives at a port that could not be opened");

    rivu_seq_set_open_error (f->seq, f->rivu, 0);
    g_autofree char* accepted = ask (f, "connect 20 0");
    check_text (f, accepted, ". connect 0", "subscribing works once the fault is cleared");
    g_autofree char* reopened = ask (f, "open KIV Rivu MIDI 1");
    check_text (f, reopened, ". opened", "JUCE opens it once the fault is cleared");
}

/* Listing as the installer does, hundreds of times (more than there are user client numbers): JUCE
 * opens the sequencer once and keeps that one client. */
static int churn_times = 200;

static void case_churn (Fixture* f)
{
    const guint64 before = rivu_seq_user_clients_made (f->seq);
    g_autofree char* command = g_strdup_printf ("churn %d", churn_times);
    g_autofree char* churned = ask (f, command);
    check (f, g_str_has_prefix (churned, ". churned "), "JUCE lists again and again");
    printf ("one listing through the emulation: %s us\n", churned + strlen (". churned "));
    check (f, rivu_seq_user_clients_made (f->seq) - before == 1, "the listings make one client");
    check (f, wait_for_user_clients (f, 1) == 1, "and keep it");
    g_autofree char* listing = ask (f, "list");
    check_text (f, listing, full_listing, "the listing is unchanged");
}

/* Listing as the installer does, through its MIDI seam, on every tick: JUCE's one client, kept with no
 * port, is all the sequencer sees, and every change shows in the very next listing. */
static void case_watched (Fixture* f)
{
    const guint64 before = rivu_seq_user_clients_made (f->seq);
    g_autofree char* first = ask (f, "watch 200");
    check_text (f, first, "Midi Through Port-0\nKIV Rivu MIDI 1\nOther Synth MIDI 1\n. end", "the outputs are listed");
    check (f,
           rivu_seq_user_clients_made (f->seq) - before == 1,
           "200 listings make one client");
    check (f, wait_for_user_clients (f, 1) == 1, "and keep it");

    rivu_seq_remove_client (f->seq, f->rivu);
    g_autofree char* removed = ask (f, "watch 1");
    check_text (f, removed, "Midi Through Port-0\nOther Synth MIDI 1\n. end", "a device unplugged goes at once");

    rivu_seq_add_client (f->seq, "KIV Rivu", "KIV Rivu MIDI 1");
    g_autofree char* added = ask (f, "watch 1");
    check_text (f, added, first, "a device plugged in comes at once");

    rivu_seq_add_port (f->seq, f->other, "Other Synth MIDI 2", 0x42 /* WRITE | SUBS_WRITE */);
    g_autofree char* port = ask (f, "watch 1");
    check_text (f,
                port,
                "Midi Through Port-0\nKIV Rivu MIDI 1\nOther Synth MIDI 1\nOther Synth MIDI 2\n. end",
                "a new port of a listed device comes at once");

    g_autofree char* unchanged = ask (f, "watch 100");
    check_text (f, unchanged, port, "the listing stays");
    check (f, rivu_seq_user_clients_made (f->seq) - before == 1, "no change made another client");
}

int main (int argc, char** argv)
{
    if (argc < 3 || argc > 4)
    {
        fprintf (stderr, "usage: %s <SeqProbe> listing|sysex|removal|open-fault|churn|watched [listings]\n", argv[0]);
        return 2;
    }
    if (argc == 4)
        churn_times = atoi (argv[3]);
    struct
    {
        const char* name;
        void (*run) (Fixture*);
    } const cases[] = {{"listing", case_listing},
                       {"sysex", case_sysex},
                       {"removal", case_removal},
                       {"open-fault", case_open_fault},
                       {"churn", case_churn},
                       {"watched", case_watched}};

    Fixture f = {0};
    g_mutex_init (&f.lock);
    f.events = g_ptr_array_new_with_free_func (g_free);
    f.testbed = umockdev_testbed_new();
    g_autoptr (GError) error = NULL;
    f.seq = rivu_seq_new (f.testbed, &error);
    if (f.seq == NULL)
        g_error ("cannot emulate the sequencer: %s", error->message);
    f.rivu = rivu_seq_add_client (f.seq, "KIV Rivu", "KIV Rivu MIDI 1");
    f.other = rivu_seq_add_client (f.seq, "Other Synth", "Other Synth MIDI 1");
    rivu_seq_add_port (f.seq, f.other, "Other Synth Out", 0x21 /* READ | SUBS_READ */);
    rivu_seq_set_bytes_func (f.seq, on_bytes, &f);

    int found = 0;
    for (gsize i = 0; i < G_N_ELEMENTS (cases); i++)
        if (strcmp (argv[2], cases[i].name) == 0)
        {
            found = 1;
            start_probe (&f, argv[1]);
            cases[i].run (&f);
            stop_probe (&f);
        }
    if (!found)
        g_error ("no case named %s", argv[2]);

    check (&f, wait_for_user_clients (&f, 0) == 0, "no client is left once the probe has ended");
    rivu_seq_free (f.seq);
    g_object_unref (f.testbed);
    g_ptr_array_unref (f.events);
    if (f.failures == 0)
        printf ("%s: passed\n", argv[2]);
    return f.failures == 0 ? 0 : 1;
}
