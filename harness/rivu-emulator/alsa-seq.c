/* The ALSA sequencer's kernel side, answered through umockdev's ioctl API. The rules follow the
 * kernel's sequencer core (seq_clientmgr.c, seq_ports.c, seq_midi.c) where alsa-lib and JUCE can see
 * them: numbering, "next" queries, permission checks on subscriptions, errno values, and write()
 * parsing of fixed and variable-length events. */
#include "alsa-seq.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include <sound/asequencer.h>
#include <sound/asound.h>

#define MAX_CLIENTS 192 /* the kernel's SNDRV_SEQ_MAX_CLIENTS */
/* Port numbers run from 0 to 253. add_port refuses 254 and above, which keeps 255 free to act as
   the "before the first" value in next-port queries. */
#define MAX_PORTS 254
/* User clients take 128 to 191, so at most 64 files can hold a client at once. Card clients stay
   below this limit. */
#define FIRST_USER_CLIENT 128
#define FIRST_CARD_CLIENT 20 /* card 1's first client: 16 + 4 * card */
#define CLIENTS_PER_CARD 4
/* What a 6.1 kernel reports; alsa-lib only compares the major and minor numbers. */
#define KERNEL_SEQ_VERSION SNDRV_PROTOCOL_VERSION (1, 0, 2)

/* The kernel keeps flags in the top bits of a variable-length event's length. */
#define EXT_FLAGS_MASK 0xc0000000u

/* Both bits of a mask must be set for another client to subscribe to the port: the plain
   capability and its SUBS counterpart. subscribe compares against the whole mask, so one bit alone
   ends in -EPERM. */
#define PERM_READ (SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_SUBS_READ)
#define PERM_WRITE (SNDRV_SEQ_PORT_CAP_WRITE | SNDRV_SEQ_PORT_CAP_SUBS_WRITE)

/* The info struct is stored as it goes back to callers. Its read_use and write_use are refreshed
   by fill_use_counts just before they are needed, so do not rely on them elsewhere. */
typedef struct
{
    struct snd_seq_port_info info;
} SeqPort;

/* One entry of the client table, owned by RivuSeq and reached by number. System clients, devices
   added through the API and user clients share this type: device marks the second kind and a
   nonzero serial the third. */
typedef struct
{
    struct snd_seq_client_info info;
    /* The order by number matters: add_port takes the last entry as the highest number, and the
       next-port query takes the first entry that is large enough. Remove with calls that keep the
       order. */
    GPtrArray* ports; /* of SeqPort, sorted by number */
    gboolean device;  /* added through the API: events to it are recorded */
    int open_error;   /* fault: subscribing to its ports fails with this errno */
    /* Zero for system and device clients. Real serials start at 1, so an open file can never match
       one of those by accident. */
    guint64 serial;   /* the open file of a user client */
    int pool_size[2]; /* output, input */
} SeqClient;

/* A connection is identified by its two addresses alone. It holds numbers, not pointers, so
   entries must be dropped when a port or client goes, or they would attach to whatever gets the
   same number next. */
typedef struct
{
    struct snd_seq_addr sender;
    struct snd_seq_addr dest;
    unsigned int flags;
    unsigned char queue;
} SeqSubscription;

/* One chunk of MIDI bytes bound for the callback. It carries its own reference to the bytes
   because it is used after the lock is released, when the write buffer and the client may no
   longer be relied on. */
typedef struct
{
    int client;
    int port;
    GBytes* bytes;
} Delivery;

/* Shared state of the emulated sequencer. umockdev's handlers and the API functions both enter
   here, take lock, look up the client and work on the tables. Written events are turned into
   bytes, appended to the records under the lock and collected as deliveries, which go to
   bytes_func after unlocking. The object is reference-counted: the API user holds one reference
   and each open file another. */
struct RivuSeq
{
    /* Must stay the first member, since the handlers cast the base pointer straight to RivuSeq. */
    UMockdevIoctlBase parent;

    /* Guards the client table, subscriptions, serials, callback pair and records. GMutex is not
       recursive, so helpers that expect it held must not call the public functions, which take it
       themselves. */
    GMutex lock;
    UMockdevTestbed* testbed;
    gboolean attached;
    /* Indexed by client number, with NULL for a free number. Each entry is owned by the table. */
    SeqClient* clients[MAX_CLIENTS];
    GArray* subscriptions; /* of SeqSubscription */
    /* The last serial given out, raised before use. It never goes down, so it also tells how many
       user clients were ever made. */
    guint64 next_serial;
    RivuSeqBytesFunc bytes_func;
    gpointer bytes_data;
    /* Keyed by number, not by client object, so a record outlives the removal of its client. A
       device added later under the same number continues that record. */
    GHashTable* received; /* client number -> GByteArray */
    /* The bytes of all devices in order of arrival, which the per-client records cannot show. */
    GByteArray* received_all;
};

typedef struct
{
    UMockdevIoctlBaseClass parent_class;
} RivuSeqClass;

G_DEFINE_TYPE (RivuSeq, rivu_seq, UMOCKDEV_TYPE_IOCTL_BASE)

/* A user client's link to its open file; freed when the file's connection object goes. */
typedef struct
{
    /* A counted reference, so the sequencer survives rivu_seq_free while files are still open.
       on_file_gone releases it. */
    RivuSeq* seq;
    int number;
    /* Client numbers are reused after a close. Comparing this with the client's serial shows
       whether the number still belongs to this file or has passed to a newer one. */
    guint64 serial;
} OpenFile;

/* ---- clients and ports (lock held) ---- */

static void free_port (gpointer port) { g_free (port); }

/* The caller puts the result into the table. Card and pid start at -1, meaning none, and
   rivu_seq_add_client sets the card afterwards. A name that is too long is cut to fit and stays
   terminated. */
static SeqClient* client_new (int number, snd_seq_client_type_t type, const char* name)
{
    SeqClient* client = g_new0 (SeqClient, 1);
    client->info.client = number;
    client->info.type = type;
    g_strlcpy (client->info.name, name, sizeof client->info.name);
    client->info.card = -1;
    client->info.pid = -1;
    client->ports = g_ptr_array_new_with_free_func (free_port);
    client->pool_size[0] = 500; /* the kernel's default pool sizes */
    client->pool_size[1] = 1000;
    return client;
}

/* Frees the client and, through the array's free function, its ports. It leaves subscriptions
   alone, so a client that is removed while the sequencer lives should go through
   remove_client_locked. */
static void client_free (SeqClient* client)
{
    g_ptr_array_unref (client->ports);
    g_free (client);
}

/* Numbers come unchecked from callers, so the range test has to come before the array access. NULL
   stands for both an impossible number and a free one. */
static SeqClient* find_client (RivuSeq* seq, int number)
{
    if (number < 0 || number >= MAX_CLIENTS)
        return NULL;
    return seq->clients[number];
}

static SeqPort* find_port (SeqClient* client, int number)
{
    for (guint i = 0; i < client->ports->len; i++)
    {
        SeqPort* port = g_ptr_array_index (client->ports, i);
        if (port->info.addr.port == number)
            return port;
    }
    return NULL;
}

static int count_clients (RivuSeq* seq)
{
    int count = 0;
    for (int i = 0; i < MAX_CLIENTS; i++)
        count += seq->clients[i] != NULL;
    return count;
}

static gboolean same_addr (const struct snd_seq_addr* a, const struct snd_seq_addr* b)
{
    return a->client == b->client && a->port == b->port;
}

/* Counts are derived from the subscription list on each call, so subscribing and unsubscribing
   have no counters to keep in step. A port that is the sender of two subscriptions and the
   destination of one gets read_use 2 and write_use 1. */
static void fill_use_counts (RivuSeq* seq, struct snd_seq_port_info* info)
{
    info->read_use = 0;
    info->write_use = 0;
    for (guint i = 0; i < seq->subscriptions->len; i++)
    {
        const SeqSubscription* sub = &g_array_index (seq->subscriptions, SeqSubscription, i);
        info->read_use += same_addr (&sub->sender, &info->addr);
        info->write_use += same_addr (&sub->dest, &info->addr);
    }
}

/* num_ports is computed here, so the value stored in the client itself is not kept up to date. */
static void fill_client_info (SeqClient* client, struct snd_seq_client_info* info)
{
    *info = client->info;
    info->num_ports = (int) client->ports->len;
}

/* Creates a port at number, or (number < 0) after the highest one, as the kernel does. */
static SeqPort* add_port (SeqClient* client, int number, const struct snd_seq_port_info* from)
{
    guint at = client->ports->len;
    /* Gaps are not filled: with ports 0 and 5, the next automatic number is 6. The first port of a
       client gets 0. */
    if (number < 0)
        number = at == 0 ? 0 : ((SeqPort*) g_ptr_array_index (client->ports, at - 1))->info.addr.port + 1;
    /* NULL covers both a number past 253 and one already taken, and CREATE_PORT reports either as
       -ENOMEM. */
    if (number >= MAX_PORTS || find_port (client, number) != NULL)
        return NULL;
    /* Finds the insertion point that keeps the array sorted. Adding port 3 to ports 0 and 5 stops
       at index 1. If no port has a higher number, at keeps the array's length and the insert
       appends. */
    for (guint i = 0; i < client->ports->len; i++)
        if (((SeqPort*) g_ptr_array_index (client->ports, i))->info.addr.port > number)
        {
            at = i;
            break;
        }

    SeqPort* port = g_new0 (SeqPort, 1);
    if (from != NULL)
        port->info = *from;
    /* The address is set again after the copy because from may carry a port number that was not
       the one chosen. The kernel pointer is cleared and the name terminated since that struct can
       come straight from a client. */
    port->info.addr.client = (unsigned char) client->info.client;
    port->info.addr.port = (unsigned char) number;
    port->info.kernel = NULL;
    port->info.name[sizeof port->info.name - 1] = '\0';
    g_ptr_array_insert (client->ports, (gint) at, port);
    return port;
}

/* Removes the subscriptions that have the given port at either end, or those of the whole client
   when port is negative. */
static void drop_subscriptions_of (RivuSeq* seq, int client, int port)
{
    /* Walks from the end because g_array_remove_index moves later entries down by one. Going
       upwards, the entry after a removed one would be skipped. */
    for (guint i = seq->subscriptions->len; i-- > 0;)
    {
        const SeqSubscription* sub = &g_array_index (seq->subscriptions, SeqSubscription, i);
        gboolean hit = (sub->sender.client == client && (port < 0 || sub->sender.port == port))
                       || (sub->dest.client == client && (port < 0 || sub->dest.port == port));
        if (hit)
            g_array_remove_index (seq->subscriptions, i);
    }
}

/* Needs the lock and an occupied number. Subscriptions go along with the client, so the next
   holder of the number starts without any. */
static void remove_client_locked (RivuSeq* seq, int number)
{
    drop_subscriptions_of (seq, number, -1);
    client_free (seq->clients[number]);
    seq->clients[number] = NULL;
}

/* Takes the next automatic number. add_port copies info, so the local struct may go out of scope. */
static SeqPort* add_kernel_port (SeqClient* client, const char* name, unsigned int caps, unsigned int type)
{
    struct snd_seq_port_info info = {0};
    g_strlcpy (info.name, name, sizeof info.name);
    info.capability = caps;
    info.type = type;
    info.midi_channels = 16;
    return add_port (client, -1, &info);
}

/* Fills the two fixed clients before any file can be opened. Neither is marked as a device, so
   events sent to their ports succeed and are dropped. Announce lacks the write capabilities, so
   subscribing another client's port to write to it gives -EPERM. */
static void add_system_clients (RivuSeq* seq)
{
    SeqClient* system = client_new (SNDRV_SEQ_CLIENT_SYSTEM, KERNEL_CLIENT, "System");
    add_kernel_port (system, "Timer", PERM_READ | PERM_WRITE, 0);
    add_kernel_port (system, "Announce", PERM_READ, 0);
    seq->clients[SNDRV_SEQ_CLIENT_SYSTEM] = system;

    SeqClient* through = client_new (SNDRV_SEQ_CLIENT_DUMMY, KERNEL_CLIENT, "Midi Through");
    add_kernel_port (through,
                     "Midi Through Port-0",
                     PERM_READ | PERM_WRITE | SNDRV_SEQ_PORT_CAP_DUPLEX,
                     SNDRV_SEQ_PORT_TYPE_MIDI_GENERIC | SNDRV_SEQ_PORT_TYPE_SOFTWARE | SNDRV_SEQ_PORT_TYPE_PORT);
    seq->clients[SNDRV_SEQ_CLIENT_DUMMY] = through;
}

/* ---- events to MIDI bytes ---- */

/* The MIDI bytes of one event as a raw MIDI device would send them; 0 for events that have none. */
static gsize event_to_midi (const struct snd_seq_event* ev, guint8 out[3])
{
    /* The note and control layouts of the event's data union both begin with the channel byte, so
       this read serves both kinds. For events without a channel the values are read but not used. */
    const guint8 channel = ev->data.note.channel & 0x0f;
    const int value = ev->data.control.value;
    switch (ev->type)
    {
        case SNDRV_SEQ_EVENT_NOTEON:
        case SNDRV_SEQ_EVENT_NOTEOFF:
        case SNDRV_SEQ_EVENT_KEYPRESS:
        {
            static const guint8 status[] = {0x90, 0x80, 0xa0};
            /* The three types have consecutive numbers, so the difference from NOTEON indexes the
               table. A NOTEOFF on channel 2 gives index 1 and the status 0x82. */
            out[0] = status[ev->type - SNDRV_SEQ_EVENT_NOTEON] | channel;
            out[1] = ev->data.note.note & 0x7f;
            out[2] = ev->data.note.velocity & 0x7f;
            return 3;
        }
        case SNDRV_SEQ_EVENT_CONTROLLER:
            out[0] = 0xb0 | channel;
            out[1] = ev->data.control.param & 0x7f;
            out[2] = value & 0x7f;
            return 3;
        case SNDRV_SEQ_EVENT_PGMCHANGE:
        case SNDRV_SEQ_EVENT_CHANPRESS:
            out[0] = (ev->type == SNDRV_SEQ_EVENT_PGMCHANGE ? 0xc0 : 0xd0) | channel;
            out[1] = value & 0x7f;
            return 2;
        case SNDRV_SEQ_EVENT_PITCHBEND:
            out[0] = 0xe0 | channel;
            /* The event's value is signed around 0 and the wire format is unsigned around 8192,
               sent low seven bits first. Centre, value 0, becomes 8192 and so the bytes 0x00 0x40;
               -8192 becomes 0x00 0x00. */
            out[1] = (value + 8192) & 0x7f;
            out[2] = ((value + 8192) >> 7) & 0x7f;
            return 3;
        case SNDRV_SEQ_EVENT_QFRAME:
        case SNDRV_SEQ_EVENT_SONGSEL:
            out[0] = ev->type == SNDRV_SEQ_EVENT_QFRAME ? 0xf1 : 0xf3;
            out[1] = value & 0x7f;
            return 2;
        case SNDRV_SEQ_EVENT_SONGPOS:
            out[0] = 0xf2;
            /* Fourteen bits, low seven first: position 300 is 2 * 128 + 44 and gives 0x2c 0x02. */
            out[1] = value & 0x7f;
            out[2] = (value >> 7) & 0x7f;
            return 3;
        case SNDRV_SEQ_EVENT_TUNE_REQUEST:
            out[0] = 0xf6;
            return 1;
        case SNDRV_SEQ_EVENT_CLOCK:
            out[0] = 0xf8;
            return 1;
        case SNDRV_SEQ_EVENT_START:
            out[0] = 0xfa;
            return 1;
        case SNDRV_SEQ_EVENT_CONTINUE:
            out[0] = 0xfb;
            return 1;
        case SNDRV_SEQ_EVENT_STOP:
            out[0] = 0xfc;
            return 1;
        case SNDRV_SEQ_EVENT_SENSING:
            out[0] = 0xfe;
            return 1;
        case SNDRV_SEQ_EVENT_RESET:
            out[0] = 0xff;
            return 1;
        default:
            return 0;
    }
}

/* Records what reaches a device's port and queues it for the callback. */
static void deliver_to_device (RivuSeq* seq,
                               const struct snd_seq_addr* dest,
                               const struct snd_seq_event* ev,
                               const guint8* ext,
                               gsize ext_length,
                               GPtrArray* deliveries)
{
    guint8 midi[3];
    const guint8* bytes = ext;
    gsize length = ext_length;
    /* SysEx carries its bytes in the variable part of the event and is passed on unchanged, in as
       many chunks as the client writes. The other types are encoded into midi, and any variable
       part they have is ignored. */
    if (ev->type != SNDRV_SEQ_EVENT_SYSEX)
    {
        length = event_to_midi (ev, midi);
        bytes = midi;
    }
    /* Events without a MIDI form and empty SysEx leave no trace: no record is created and no
       callback runs. */
    if (length == 0)
        return;

    GByteArray* record = g_hash_table_lookup (seq->received, GINT_TO_POINTER (dest->client));
    if (record == NULL)
    {
        record = g_byte_array_new();
        g_hash_table_insert (seq->received, GINT_TO_POINTER (dest->client), record);
    }
    g_byte_array_append (record, bytes, (guint) length);
    g_byte_array_append (seq->received_all, bytes, (guint) length);

    Delivery* delivery = g_new (Delivery, 1);
    delivery->client = dest->client;
    delivery->port = dest->port;
    /* g_bytes_new copies. That is needed because bytes points either at the local midi array or
       into the writer's buffer. */
    delivery->bytes = g_bytes_new (bytes, length);
    g_ptr_array_add (deliveries, delivery);
}

static void free_delivery (gpointer data)
{
    Delivery* delivery = data;
    g_bytes_unref (delivery->bytes);
    g_free (delivery);
}

/* Delivers one direct event from the writing client. Returns 0 or a negative errno, as the kernel's
 * snd_seq_deliver_event() does. Only device ports take events in; other clients drop them. */
static int deliver_event (RivuSeq* seq,
                          SeqClient* sender,
                          const struct snd_seq_event* ev,
                          const guint8* ext,
                          gsize ext_length,
                          GPtrArray* deliveries)
{
    /* The subscribers and broadcast addresses are not real clients and lie outside the table. Both
       must be handled before the lookup below, which would answer -ENOENT for them. */
    if (ev->dest.client == SNDRV_SEQ_ADDRESS_SUBSCRIBERS)
    {
        /* The source port has to exist even if nobody is subscribed to it. With a valid port and
           no subscribers, the event counts as delivered and the result is 0. */
        if (find_port (sender, ev->source.port) == NULL)
            return -EINVAL;
        for (guint i = 0; i < seq->subscriptions->len; i++)
        {
            const SeqSubscription* sub = &g_array_index (seq->subscriptions, SeqSubscription, i);
            if (sub->sender.client != sender->info.client || sub->sender.port != ev->source.port)
                continue;
            /* One event can reach several devices, with one record entry and one delivery per
               matching subscription. Receivers that are not devices are skipped without an error. */
            SeqClient* receiver = find_client (seq, sub->dest.client);
            if (receiver != NULL && receiver->device)
                deliver_to_device (seq, &sub->dest, ev, ext, ext_length, deliveries);
        }
        return 0;
    }
    if (ev->dest.client == SNDRV_SEQ_ADDRESS_BROADCAST)
        return 0; /* broadcasts reach no device port */

    SeqClient* receiver = find_client (seq, ev->dest.client);
    if (receiver == NULL)
        return -ENOENT;
    SeqPort* port = find_port (receiver, ev->dest.port);
    if (port == NULL)
        return -ENOENT;
    if (!receiver->device)
        return 0;

    /* A MIDI port's device is open only while someone is subscribed to write to it. */
    fill_use_counts (seq, &port->info);
    /* The subscription may belong to any client, not just the sender. One client's subscription
       therefore lets another address the same port directly. */
    if (port->info.write_use == 0)
        return -ENODEV;
    deliver_to_device (seq, &port->info.addr, ev, ext, ext_length, deliveries);
    return 0;
}

/* Parses a write() buffer as the kernel's snd_seq_write() does. Returns the bytes taken or -errno. */
static gssize write_events (RivuSeq* seq, SeqClient* sender, guint8* buffer, gsize count, GPtrArray* deliveries)
{
    /* Counts only events taken in full. If a later event fails, the caller gets this count and not
       the error; the errno is returned when the very first event fails. */
    gssize written = 0;
    int error = -EINVAL;
    /* Fewer bytes than one event header end the loop. A write shorter than that from the start
       returns -EINVAL, while a leftover after good events is simply not counted. */
    while (count >= sizeof (struct snd_seq_event))
    {
        struct snd_seq_event ev;
        /* Works on a copy, which avoids relying on the buffer's alignment and leaves the client's
           bytes as they are when source, dest and queue are changed. */
        memcpy (&ev, buffer, sizeof ev);
        gsize length = sizeof ev;
        const guint8* ext = NULL;
        gsize ext_length = 0;
        /* The sender's number comes from the open file, whatever the client wrote into the event. */
        ev.source.client = (unsigned char) sender->info.client;

        const unsigned int kind = ev.flags & SNDRV_SEQ_EVENT_LENGTH_MASK;
        if (kind == SNDRV_SEQ_EVENT_LENGTH_VARIABLE)
        {
            /* The length is masked before it is used, or the flag bits would make it huge. A
               six-byte SysEx is a 28-byte event followed by 6 bytes, so 34 bytes are taken from
               the buffer; if fewer remain, parsing stops at this event. */
            ext_length = ev.data.ext.len & ~EXT_FLAGS_MASK;
            if (ext_length + length > count)
                break;
            ext = buffer + length;
            length += ext_length;
        }
        else if (kind != SNDRV_SEQ_EVENT_LENGTH_FIXED)
        {
            break; /* user-space pointers are not followed */
        }

        /* Events of type NONE are skipped but still counted as written. */
        if (ev.type != SNDRV_SEQ_EVENT_NONE)
        {
            /* The subscribers address in the queue field is another way to ask for delivery to
               subscribers. It is rewritten to the usual form first, since the queue check below
               would refuse it. */
            if (ev.queue == SNDRV_SEQ_ADDRESS_SUBSCRIBERS)
            {
                ev.dest.client = SNDRV_SEQ_ADDRESS_SUBSCRIBERS;
                ev.queue = SNDRV_SEQ_QUEUE_DIRECT;
            }
            /* No queues exist here, so only direct events can be taken. */
            error = ev.queue == SNDRV_SEQ_QUEUE_DIRECT ? deliver_event (seq, sender, &ev, ext, ext_length, deliveries)
                                                       : -EINVAL;
            if (error < 0)
                break;
        }
        count -= length;
        buffer += length;
        written += (gssize) length;
    }
    return written > 0 ? written : error;
}

/* ---- ioctls (lock held) ---- */

static int subscribe (RivuSeq* seq, SeqClient* caller, const struct snd_seq_port_subscribe* request)
{
    SeqClient* sender = find_client (seq, request->sender.client);
    SeqClient* receiver = find_client (seq, request->dest.client);
    if (sender == NULL || receiver == NULL)
        return -EINVAL;
    SeqPort* source = find_port (sender, request->sender.port);
    SeqPort* dest = find_port (receiver, request->dest.port);
    if (source == NULL || dest == NULL)
        return -EINVAL;

    const int self = caller->info.client;
    /* This applies when the caller owns neither end. A port marked NO_EXPORT at either end then
       refuses the connection, whatever its other capabilities are. */
    if (self != request->sender.client && self != request->dest.client
        && ((source->info.capability | dest->info.capability) & SNDRV_SEQ_PORT_CAP_NO_EXPORT))
        return -EPERM;
    /* A client needs no capability on its own port, so each end is checked only when it belongs to
       someone else. */
    if (self != request->sender.client && (source->info.capability & PERM_READ) != PERM_READ)
        return -EPERM;
    if (self != request->dest.client && (dest->info.capability & PERM_WRITE) != PERM_WRITE)
        return -EPERM;

    for (guint i = 0; i < seq->subscriptions->len; i++)
    {
        const SeqSubscription* sub = &g_array_index (seq->subscriptions, SeqSubscription, i);
        if (same_addr (&sub->sender, &request->sender) && same_addr (&sub->dest, &request->dest))
            return -EBUSY;
    }
    /* Opening the device behind either end. */
    if (sender->open_error != 0)
        return -sender->open_error;
    if (receiver->open_error != 0)
        return -receiver->open_error;

    SeqSubscription sub = {request->sender, request->dest, request->flags, request->queue};
    g_array_append_val (seq->subscriptions, sub);
    return 0;
}

/* Returns the list index or -1. The index holds only until the list changes, so use it under the
   same lock. */
static int find_subscription (RivuSeq* seq, const struct snd_seq_port_subscribe* request)
{
    for (guint i = 0; i < seq->subscriptions->len; i++)
    {
        const SeqSubscription* sub = &g_array_index (seq->subscriptions, SeqSubscription, i);
        if (same_addr (&sub->sender, &request->sender) && same_addr (&sub->dest, &request->dest))
            return (int) i;
    }
    return -1;
}

/* Lists the subscriptions of the root port one index at a time. For a read query the root is the
   sender and the answer the destination; for a write query it is the other way round. */
static int query_subs (RivuSeq* seq, struct snd_seq_query_subs* query)
{
    SeqClient* client = find_client (seq, query->root.client);
    if (client == NULL || find_port (client, query->root.port) == NULL)
        return -ENXIO;
    const gboolean reading = query->type == SNDRV_SEQ_QUERY_SUBS_READ;
    int count = 0;
    int error = -ENOENT;
    for (guint i = 0; i < seq->subscriptions->len; i++)
    {
        const SeqSubscription* sub = &g_array_index (seq->subscriptions, SeqSubscription, i);
        const struct snd_seq_addr* root = reading ? &sub->sender : &sub->dest;
        if (!same_addr (root, &query->root))
            continue;
        /* The loop goes on after the match because num_subs must be the full count. With three
           matching subscriptions and index 1, the second is returned and num_subs is 3. Index 3
           gives -ENOENT, which ends a client's enumeration. */
        if (count == query->index)
        {
            query->addr = reading ? sub->dest : sub->sender;
            query->flags = sub->flags;
            query->queue = sub->queue;
            error = 0;
        }
        count++;
    }
    query->num_subs = count;
    return error;
}

/* Answers one ioctl on data, the caller's argument copied here. Returns the ioctl's result or -errno. */
static int answer_ioctl (RivuSeq* seq, SeqClient* caller, gulong request, void* data)
{
    switch (request)
    {
        case SNDRV_SEQ_IOCTL_PVERSION:
            *(int*) data = KERNEL_SEQ_VERSION;
            return 0;
        case SNDRV_SEQ_IOCTL_USER_PVERSION:
            return 0;
        case SNDRV_SEQ_IOCTL_CLIENT_ID:
            *(int*) data = caller->info.client;
            return 0;
        case SNDRV_SEQ_IOCTL_RUNNING_MODE:
        {
            struct snd_seq_running_info* info = data;
            if (find_client (seq, info->client) == NULL)
                return -ENOENT;
            /* A 64-bit little-endian emulator takes only the same from its clients. */
            return info->big_endian == 0 && info->cpu_mode == sizeof (long) ? 0 : -EINVAL;
        }
        case SNDRV_SEQ_IOCTL_SYSTEM_INFO:
        {
            struct snd_seq_system_info* info = data;
            memset (info, 0, sizeof *info);
            info->queues = 32;
            info->clients = MAX_CLIENTS;
            info->ports = MAX_PORTS;
            info->channels = 256;
            info->cur_clients = count_clients (seq);
            return 0;
        }
        case SNDRV_SEQ_IOCTL_GET_CLIENT_INFO:
        {
            struct snd_seq_client_info* info = data;
            SeqClient* client = find_client (seq, info->client);
            if (client == NULL)
                return -ENOENT;
            fill_client_info (client, info);
            return 0;
        }
        case SNDRV_SEQ_IOCTL_SET_CLIENT_INFO:
        {
            const struct snd_seq_client_info* info = data;
            /* A client can change only itself. Of the fields sent, just the name and the filters
               are taken over, and an empty name keeps the old one. */
            if (info->client != caller->info.client)
                return -EPERM;
            if (info->type != caller->info.type)
                return -EINVAL;
            if (info->name[0] != '\0')
                g_strlcpy (caller->info.name, info->name, sizeof caller->info.name);
            caller->info.filter = info->filter;
            memcpy (caller->info.multicast_filter, info->multicast_filter, sizeof info->multicast_filter);
            memcpy (caller->info.event_filter, info->event_filter, sizeof info->event_filter);
            return 0;
        }
        case SNDRV_SEQ_IOCTL_QUERY_NEXT_CLIENT:
        {
            struct snd_seq_client_info* info = data;
            /* A client starts the enumeration with -1, which makes 0 the first number tried.
               Passing each answer back in visits the clients in ascending order, over any gaps,
               until -ENOENT. */
            for (int number = MAX (info->client + 1, 0); number < MAX_CLIENTS; number++)
                if (seq->clients[number] != NULL)
                {
                    fill_client_info (seq->clients[number], info);
                    return 0;
                }
            return -ENOENT;
        }
        case SNDRV_SEQ_IOCTL_CREATE_PORT:
        {
            struct snd_seq_port_info* info = data;
            if (info->addr.client != caller->info.client)
                return -EPERM;
            /* Without the flag the port number in the request is ignored and the next automatic
               one is used. The stored info is copied back, which is how the client learns the
               number. */
            const int number = (info->flags & SNDRV_SEQ_PORT_FLG_GIVEN_PORT) ? info->addr.port : -1;
            SeqPort* port = add_port (caller, number, info);
            if (port == NULL)
                return -ENOMEM;
            *info = port->info;
            return 0;
        }
        case SNDRV_SEQ_IOCTL_DELETE_PORT:
        {
            const struct snd_seq_port_info* info = data;
            if (info->addr.client != caller->info.client)
                return -EPERM;
            SeqPort* port = find_port (caller, info->addr.port);
            if (port == NULL)
                return -ENOENT;
            /* Subscriptions are dropped by number and the port is freed by the removal that
               follows. g_ptr_array_remove keeps the order of the rest, which the sorted port list
               depends on. */
            drop_subscriptions_of (seq, caller->info.client, info->addr.port);
            g_ptr_array_remove (caller->ports, port);
            return 0;
        }
        case SNDRV_SEQ_IOCTL_GET_PORT_INFO:
        case SNDRV_SEQ_IOCTL_QUERY_NEXT_PORT:
        {
            struct snd_seq_port_info* info = data;
            SeqClient* client = find_client (seq, info->addr.client);
            if (client == NULL)
                return -ENXIO;
            SeqPort* found = NULL;
            if (request == SNDRV_SEQ_IOCTL_GET_PORT_INFO)
                found = find_port (client, info->addr.port);
            else
            {
                /* The port number is a byte: after -1 (255) comes 0. */
                const unsigned char next = (unsigned char) (info->addr.port + 1);
                /* Relies on the ports being sorted: the first one at or above next is the nearest.
                   With ports 0 and 5, a query from 0 looks for 1 and finds 5. */
                for (guint i = 0; i < client->ports->len && found == NULL; i++)
                {
                    SeqPort* port = g_ptr_array_index (client->ports, i);
                    if (port->info.addr.port >= next)
                        found = port;
                }
            }
            if (found == NULL)
                return -ENOENT;
            /* Must come before the copy to the caller, as the stored counts may be out of date. */
            fill_use_counts (seq, &found->info);
            *info = found->info;
            return 0;
        }
        case SNDRV_SEQ_IOCTL_SET_PORT_INFO:
        {
            const struct snd_seq_port_info* info = data;
            if (info->addr.client != caller->info.client)
                return -EPERM;
            SeqPort* port = find_port (caller, info->addr.port);
            if (port == NULL)
                return -EINVAL;
            /* Replaces the whole info. The address stays the same because both of its parts were
               just matched against this port, so the sort order holds. */
            port->info = *info;
            port->info.kernel = NULL;
            port->info.name[sizeof port->info.name - 1] = '\0';
            return 0;
        }
        case SNDRV_SEQ_IOCTL_SUBSCRIBE_PORT:
            return subscribe (seq, caller, data);
        case SNDRV_SEQ_IOCTL_UNSUBSCRIBE_PORT:
        {
            const struct snd_seq_port_subscribe* sub = data;
            /* Either end's owner may disconnect; a third client may not, even if it made the
               subscription. */
            if (caller->info.client != sub->sender.client && caller->info.client != sub->dest.client)
                return -EPERM;
            const int index = find_subscription (seq, sub);
            if (index < 0)
                return -ENOENT;
            g_array_remove_index (seq->subscriptions, (guint) index);
            return 0;
        }
        case SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION:
        {
            struct snd_seq_port_subscribe* sub = data;
            const int index = find_subscription (seq, sub);
            if (index < 0)
                return -ENOENT;
            const SeqSubscription* found = &g_array_index (seq->subscriptions, SeqSubscription, index);
            sub->flags = found->flags;
            sub->queue = found->queue;
            return 0;
        }
        case SNDRV_SEQ_IOCTL_QUERY_SUBS:
            return query_subs (seq, data);
        case SNDRV_SEQ_IOCTL_GET_CLIENT_POOL:
        {
            struct snd_seq_client_pool* pool = data;
            /* The client is looked up before the memset, which wipes the number it is found by. */
            SeqClient* client = find_client (seq, pool->client);
            if (client == NULL)
                return -ENOENT;
            memset (pool, 0, sizeof *pool);
            pool->client = client->info.client;
            pool->output_pool = pool->output_free = client->pool_size[0];
            pool->input_pool = pool->input_free = client->pool_size[1];
            /* As nothing is queued, the free counts equal the pool sizes. Room is half the output
               pool: 250 for the default of 500. */
            pool->output_room = client->pool_size[0] / 2;
            return 0;
        }
        case SNDRV_SEQ_IOCTL_SET_CLIENT_POOL:
        {
            const struct snd_seq_client_pool* pool = data;
            if (pool->client != caller->info.client)
                return -EINVAL;
            /* Sizes below 1 leave the current value in place, so a client can change one pool
               without knowing the other. */
            if (pool->output_pool >= 1)
                caller->pool_size[0] = pool->output_pool;
            if (pool->input_pool >= 1)
                caller->pool_size[1] = pool->input_pool;
            return 0;
        }
        case SNDRV_SEQ_IOCTL_REMOVE_EVENTS:
            return 0; /* nothing is ever queued */
        default:
            return -ENOTTY;
    }
}

/* ---- umockdev handler ---- */

static SeqClient* caller_of (RivuSeq* seq, UMockdevIoctlClient* client)
{
    OpenFile* file = g_object_get_data (G_OBJECT (client), "rivu-seq-file");
    if (file == NULL)
        return NULL;
    SeqClient* found = find_client (seq, file->number);
    return found != NULL && found->serial == file->serial ? found : NULL;
}

static gboolean handle_ioctl (UMockdevIoctlBase* base, UMockdevIoctlClient* client)
{
    RivuSeq* seq = (RivuSeq*) base;
    const gulong request = umockdev_ioctl_client_get_request (client);
    /* The request number itself encodes the argument's size, which decides how much of the
       caller's memory is resolved. Requests of another type, or without an argument, are refused
       before that. */
    const gsize size = _IOC_SIZE (request);
    g_autoptr (GError) error = NULL;
    g_autoptr (UMockdevIoctlData) data = NULL;

    if (_IOC_TYPE (request) != 'S' || size == 0)
    {
        umockdev_ioctl_client_complete (client, -1, ENOTTY);
        return TRUE;
    }
    data = umockdev_ioctl_data_resolve (umockdev_ioctl_client_get_arg (client), 0, size, &error);
    if (data == NULL)
    {
        umockdev_ioctl_client_complete (client, -1, EFAULT);
        return TRUE;
    }

    g_mutex_lock (&seq->lock);
    SeqClient* caller = caller_of (seq, client);
    const int result = caller != NULL ? answer_ioctl (seq, caller, request, data->data) : -EBADFD;
    g_mutex_unlock (&seq->lock);

    /* Results inside this file are negative errno values, while umockdev wants -1 and a positive
       errno. */
    if (result < 0)
        umockdev_ioctl_client_complete (client, -1, -result);
    else
        umockdev_ioctl_client_complete (client, result, 0);
    return TRUE;
}

static gboolean handle_write (UMockdevIoctlBase* base, UMockdevIoctlClient* client)
{
    RivuSeq* seq = (RivuSeq*) base;
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg (client);
    /* Filled under the lock and read after it. The free function releases every delivery on
       return, including when no callback is set. */
    g_autoptr (GPtrArray) deliveries = g_ptr_array_new_with_free_func (free_delivery);

    g_mutex_lock (&seq->lock);
    SeqClient* caller = caller_of (seq, client);
    const gssize result =
        caller != NULL ? write_events (seq, caller, buffer->data, (gsize) buffer->data_len, deliveries) : -EBADFD;
    /* The function and its data are copied together under the lock, so the pair stays consistent
       if rivu_seq_set_bytes_func runs meanwhile. */
    RivuSeqBytesFunc func = seq->bytes_func;
    gpointer func_data = seq->bytes_data;
    g_mutex_unlock (&seq->lock);

    if (result < 0)
        umockdev_ioctl_client_complete (client, -1, (int) -result);
    else
        umockdev_ioctl_client_complete (client, (glong) result, 0);

    /* Runs without the lock, so the callback may call functions such as rivu_seq_received, which
       would deadlock otherwise. The write has already been answered by then, and the records
       already hold these bytes. */
    for (guint i = 0; func != NULL && i < deliveries->len; i++)
    {
        const Delivery* delivery = g_ptr_array_index (deliveries, i);
        gsize length = 0;
        const guint8* bytes = g_bytes_get_data (delivery->bytes, &length);
        func (delivery->client, delivery->port, bytes, length, func_data);
    }
    return TRUE;
}

/* Nothing is ever delivered to user clients, so there is never anything to read. */
static gboolean handle_read (UMockdevIoctlBase* base, UMockdevIoctlClient* client)
{
    (void) base;
    umockdev_ioctl_client_complete (client, -1, EAGAIN);
    return TRUE;
}

/* May run twice for one file, on disconnect and again when the connection object goes. The serial
   check makes the second call do nothing, even if a new file has taken the number in between. */
static void close_file (OpenFile* file)
{
    RivuSeq* seq = file->seq;
    g_mutex_lock (&seq->lock);
    SeqClient* client = find_client (seq, file->number);
    if (client != NULL && client->serial == file->serial)
        remove_client_locked (seq, file->number);
    g_mutex_unlock (&seq->lock);
}

/* Removes the client as soon as the file is closed, without waiting for the last reference to the
   connection object. */
static void on_connected_changed (GObject* object, GParamSpec* pspec, gpointer user_data)
{
    (void) pspec;
    if (!umockdev_ioctl_client_get_connected (UMOCKDEV_IOCTL_CLIENT (object)))
        close_file (user_data);
}

/* Last user of the OpenFile. The client has to be removed before the unref, because that may be
   the final reference and would destroy the lock that close_file takes. */
static void on_file_gone (gpointer user_data, GObject* where_the_object_was)
{
    (void) where_the_object_was;
    OpenFile* file = user_data;
    close_file (file);
    g_object_unref (file->seq);
    g_free (file);
}

/* Every open() of /dev/snd/seq makes a user client, numbered from 128 like the kernel's. */
static void client_connected (UMockdevIoctlBase* base, UMockdevIoctlClient* client)
{
    RivuSeq* seq = (RivuSeq*) base;
    OpenFile* file = g_new0 (OpenFile, 1);
    file->seq = g_object_ref (seq);
    /* Stays -1 when no number is free. find_client then returns NULL for this file, so both the
       handlers and close_file treat it as having no client. */
    file->number = -1;

    g_mutex_lock (&seq->lock);
    for (int number = FIRST_USER_CLIENT; number < MAX_CLIENTS; number++)
        if (seq->clients[number] == NULL)
        {
            char name[32];
            g_snprintf (name, sizeof name, "Client-%d", number);
            seq->clients[number] = client_new (number, USER_CLIENT, name);
            seq->clients[number]->serial = file->serial = ++seq->next_serial;
            file->number = number;
            break;
        }
    g_mutex_unlock (&seq->lock);

    /* With all numbers taken, every call on this file fails (the kernel refuses the open itself). */
    g_object_set_data (G_OBJECT (client), "rivu-seq-file", file);
    g_signal_connect (client, "notify::connected", G_CALLBACK (on_connected_changed), file);
    /* The weak reference frees file when the connection object is disposed of; the object data and
       the signal handler only borrow the pointer. */
    g_object_weak_ref (G_OBJECT (client), on_file_gone, file);
}

/* Runs once the API user and all open files have let go, so it takes no lock. The testbed is
   usually released by then, and g_clear_object accepts that. */
static void rivu_seq_finalize (GObject* object)
{
    RivuSeq* seq = (RivuSeq*) object;
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (seq->clients[i] != NULL)
            client_free (seq->clients[i]);
    g_array_unref (seq->subscriptions);
    g_hash_table_unref (seq->received);
    g_byte_array_unref (seq->received_all);
    g_clear_object (&seq->testbed);
    g_mutex_clear (&seq->lock);
    G_OBJECT_CLASS (rivu_seq_parent_class)->finalize (object);
}

static void rivu_seq_class_init (RivuSeqClass* klass)
{
    UMockdevIoctlBaseClass* base = UMOCKDEV_IOCTL_BASE_CLASS (klass);
    base->handle_ioctl = handle_ioctl;
    base->handle_read = handle_read;
    base->handle_write = handle_write;
    base->client_connected = client_connected;
    G_OBJECT_CLASS (klass)->finalize = rivu_seq_finalize;
}

static void rivu_seq_init (RivuSeq* seq)
{
    g_mutex_init (&seq->lock);
    seq->subscriptions = g_array_new (FALSE, TRUE, sizeof (SeqSubscription));
    /* NULL hash and equality functions make the table compare the client numbers stored directly
       as pointers. The records are freed with the table. */
    seq->received = g_hash_table_new_full (NULL, NULL, NULL, (GDestroyNotify) g_byte_array_unref);
    seq->received_all = g_byte_array_new();
    add_system_clients (seq);
}

/* ---- API ---- */

RivuSeq* rivu_seq_new (UMockdevTestbed* testbed, GError** error)
{
    /* The sound class device the kernel registers for the sequencer, character device 116:1. */
    g_autofree char* syspath = umockdev_testbed_add_device (testbed,
                                                            "sound",
                                                            "seq",
                                                            NULL,
                                                            "dev",
                                                            "116:1",
                                                            NULL,
                                                            "DEVNAME",
                                                            "/dev/snd/seq",
                                                            "MAJOR",
                                                            "116",
                                                            "MINOR",
                                                            "1",
                                                            NULL);
    if (syspath == NULL)
    {
        g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot add the sequencer device to the testbed");
        return NULL;
    }
    /* umockdev makes no node for a sound device; an empty file is what the preload opens. */
    g_autofree char* dir = g_build_filename (umockdev_testbed_get_root_dir (testbed), "dev", "snd", NULL);
    g_autofree char* node = g_build_filename (dir, "seq", NULL);
    if (g_mkdir_with_parents (dir, 0755) != 0 || !g_file_set_contents (node, "", 0, error))
    {
        /* Two kinds of failure meet here. g_file_set_contents fills in error itself, while
           g_mkdir_with_parents only sets errno, so a message is built just when none is there yet. */
        if (error != NULL && *error == NULL)
            g_set_error (error, G_IO_ERROR, g_io_error_from_errno (errno), "cannot create %s", dir);
        return NULL;
    }

    RivuSeq* seq = g_object_new (rivu_seq_get_type(), NULL);
    seq->testbed = g_object_ref (testbed);
    /* On failure the object is simply unreferenced. No file has connected yet, so this finalizes
       it and drops its testbed reference. */
    if (!umockdev_testbed_attach_ioctl (testbed, "/dev/snd/seq", UMOCKDEV_IOCTL_BASE (seq), error))
    {
        g_object_unref (seq);
        return NULL;
    }
    seq->attached = TRUE;
    return seq;
}

/* Accepts NULL. The callback is cleared first so that writes handled from then on no longer call
   into the owner's data. */
void rivu_seq_free (RivuSeq* seq)
{
    if (seq == NULL)
        return;
    g_mutex_lock (&seq->lock);
    seq->bytes_func = NULL;
    g_mutex_unlock (&seq->lock);
    if (seq->attached)
        umockdev_testbed_detach_ioctl (seq->testbed, "/dev/snd/seq", NULL);
    /* The testbed may go now; files still open keep this object alive until they close. */
    g_clear_object (&seq->testbed);
    g_object_unref (seq);
}

/* Adds a device with one port, as if a card had been plugged in, and returns its client number or
   -1 when all are taken. Candidates go 20, 24 and so on up to 124, so 27 devices fit, and the
   lowest free number is reused first. */
int rivu_seq_add_client (RivuSeq* seq, const char* client_name, const char* port_name)
{
    int number = -1;
    g_mutex_lock (&seq->lock);
    for (int candidate = FIRST_CARD_CLIENT; candidate < FIRST_USER_CLIENT; candidate += CLIENTS_PER_CARD)
        if (seq->clients[candidate] == NULL)
        {
            SeqClient* client = client_new (candidate, KERNEL_CLIENT, client_name);
            client->device = TRUE;
            /* The inverse of the numbering: client 20 is card 1 and client 24 is card 2. */
            client->info.card = 1 + (candidate - FIRST_CARD_CLIENT) / CLIENTS_PER_CARD;
            add_kernel_port (client,
                             port_name,
                             RIVU_SEQ_CAPS_USB_MIDI,
                             SNDRV_SEQ_PORT_TYPE_MIDI_GENERIC | SNDRV_SEQ_PORT_TYPE_HARDWARE
                                 | SNDRV_SEQ_PORT_TYPE_PORT);
            seq->clients[candidate] = client;
            number = candidate;
            break;
        }
    g_mutex_unlock (&seq->lock);
    return number;
}

/* Returns the new port's number, or -1 if the client does not exist, is not a device, or has no
   number left after its highest port. */
int rivu_seq_add_port (RivuSeq* seq, int client, const char* port_name, unsigned int caps)
{
    int number = -1;
    g_mutex_lock (&seq->lock);
    SeqClient* found = find_client (seq, client);
    if (found != NULL && found->device)
    {
        SeqPort* port = add_kernel_port (found,
                                         port_name,
                                         caps,
                                         SNDRV_SEQ_PORT_TYPE_MIDI_GENERIC | SNDRV_SEQ_PORT_TYPE_HARDWARE
                                             | SNDRV_SEQ_PORT_TYPE_PORT);
        number = port != NULL ? port->info.addr.port : -1;
    }
    g_mutex_unlock (&seq->lock);
    return number;
}

/* Acts like unplugging: the device's ports and subscriptions go, and later events to it fail with
   -ENOENT. System and user clients are refused with FALSE. The bytes received so far stay
   readable. */
gboolean rivu_seq_remove_client (RivuSeq* seq, int client)
{
    g_mutex_lock (&seq->lock);
    SeqClient* found = find_client (seq, client);
    const gboolean removed = found != NULL && found->device;
    if (removed)
        remove_client_locked (seq, client);
    g_mutex_unlock (&seq->lock);
    return removed;
}

/* errnum is a positive errno, and 0 ends the fault. It affects new subscriptions with the device
   at either end; existing ones keep working. Numbers that are not devices are ignored. */
void rivu_seq_set_open_error (RivuSeq* seq, int client, int errnum)
{
    g_mutex_lock (&seq->lock);
    SeqClient* found = find_client (seq, client);
    if (found != NULL && found->device)
        found->open_error = errnum;
    g_mutex_unlock (&seq->lock);
}

void rivu_seq_set_bytes_func (RivuSeq* seq, RivuSeqBytesFunc func, gpointer user_data)
{
    g_mutex_lock (&seq->lock);
    seq->bytes_func = func;
    seq->bytes_data = user_data;
    g_mutex_unlock (&seq->lock);
}

/* A negative client selects the bytes of all devices together. The result is a copy the caller
   must unref, so it does not change with later writes, and it is empty when nothing was recorded. */
GByteArray* rivu_seq_received (RivuSeq* seq, int client)
{
    GByteArray* copy = g_byte_array_new();
    g_mutex_lock (&seq->lock);
    GByteArray* record = client < 0 ? seq->received_all : g_hash_table_lookup (seq->received, GINT_TO_POINTER (client));
    if (record != NULL)
        g_byte_array_append (copy, record->data, record->len);
    g_mutex_unlock (&seq->lock);
    return copy;
}

/* Counts the user clients open right now, whereas rivu_seq_user_clients_made also includes those
   already closed. */
guint rivu_seq_user_client_count (RivuSeq* seq)
{
    guint count = 0;
    g_mutex_lock (&seq->lock);
    for (int i = FIRST_USER_CLIENT; i < MAX_CLIENTS; i++)
        count += seq->clients[i] != NULL;
    g_mutex_unlock (&seq->lock);
    return count;
}

/* Opens that found no free number are not included, since they take no serial. Comparing two
   readings shows whether a client was opened in between, even if it has closed again. */
guint64 rivu_seq_user_clients_made (RivuSeq* seq)
{
    g_mutex_lock (&seq->lock);
    guint64 made = seq->next_serial;
    g_mutex_unlock (&seq->lock);
    return made;
}
