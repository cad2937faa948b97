/* PeerList: the catalogue listing with libplist's C API, the "Files" array
 * walked with its iterator, files read whole with open and read. */
#include "libplist_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Append(struct PeerText* text, const char* bytes, size_t size)
{
    /* Grows to at least the needed size by doubling, starting from 64 KiB. With 65,536 bytes of
       capacity and 65,530 used, appending 10 moves the capacity to 131,072. */
    if (text->size + size > text->capacity) {
        size_t capacity = text->capacity ? text->capacity * 2 : 65536;
        while (capacity < text->size + size)
            capacity *= 2;
        text->bytes = realloc(text->bytes, capacity);
        /* An allocation failure aborts rather than returning. */
        if (!text->bytes)
            abort();
        text->capacity = capacity;
    }
    memcpy(text->bytes + text->size, bytes, size);
    text->size += size;
}

/* A field as dendrix-cli escapes it. */
static void AppendField(struct PeerText* text, const char* field, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = (unsigned char)field[i];
        char escaped[8];
        switch (c) {
        case '\\': Append(text, "\\\\", 2); break;
        case '\t': Append(text, "\\t", 2); break;
        case '\n': Append(text, "\\n", 2); break;
        case '\r': Append(text, "\\r", 2); break;
        default:
            /* Other control bytes and DEL become four characters, e.g. 0x01 as "\x01" and 0x7F as
               "\x7F". Bytes from 0x80 up are copied unchanged, so UTF-8 passes through. */
            if (c < 0x20 || c == 0x7F) {
                snprintf(escaped, sizeof escaped, "\\x%02X", c);
                Append(text, escaped, 4);
            } else {
                Append(text, (const char*)&field[i], 1);
            }
        }
    }
}

/* The whole file, in 64 KiB reads into a buffer reused from file to file;
 * -1 when it cannot be opened. */
static long ReadAll(const char* path, char** buffer, size_t* capacity)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t count = 0;
    for (;;) {
        /* Makes room for a full 64 KiB read past the bytes already held. The buffer only grows,
           keeping its largest size across files. */
        if (*capacity < count + 65536) {
            *capacity = count + 65536;
            *buffer = realloc(*buffer, *capacity);
            if (!*buffer)
                abort();
        }
        const ssize_t got = read(fd, *buffer + count, 65536);
        if (got <= 0)
            break;
        count += (size_t)got;
    }
    close(fd);
    /* Distinguishes a file that cannot be opened (-1) from an empty one (0). */
    return (long)count;
}

static plist_t Parse(const char* bytes, long size)
{
    plist_t list = NULL;
    /* Both -1 and 0 give no list, as does a null pointer passed with length 0. */
    if (size > 0)
        plist_from_memory(bytes, (uint32_t)size, &list);
    return list;
}

/* The pointer refers into the node and is valid until its tree is freed. On a miss, `length` is
   left as it was. */
static const char* StringAt(plist_t dict, const char* key, uint64_t* length)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : NULL;
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return NULL;
    return plist_get_string_ptr(node, length);
}

static const char* DataAt(plist_t dict, const char* key, uint64_t* length)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : NULL;
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return NULL;
    return plist_get_data_ptr(node, length);
}

/* The name of "Documents/Graphs/<name>.gv", or NULL. */
static const char* GraphName(const char* path, uint64_t length, size_t* size)
{
    static const char folder[] = "Documents/Graphs/";
    const size_t prefix = sizeof folder - 1;
    /* Needs room for the folder and ".gv". "Documents/Graphs/G7.gv" is 22 bytes, so the name
       starts at 17 and is 22 − 17 − 3 = 2 bytes, "G7"; "Documents/Graphs/.gv" passes with an empty
       name. */
    if (!path || length < prefix + 3 || memcmp(path, folder, prefix) != 0 ||
        memcmp(path + length - 3, ".gv", 3) != 0)
        return NULL;
    const char* name = path + prefix;
    *size = (size_t)length - prefix - 3;
    if (memchr(name, '/', *size))
        return NULL; /* the last "/" must be the folder's */
    return name;
}

/* qsort hands over pointers to the array's elements, so each one is dereferenced to reach the
   folder name. */
static int Compare(const void* a, const void* b)
{
    return strcmp(*(char* const*)a, *(char* const*)b);
}

/* Appends one line per device and per graph to `text` and returns how many lines it added. A root
   that cannot be opened adds nothing and returns 0. */
size_t PeerList(const char* root, struct PeerText* text)
{
    size_t lines = 0;
    char** folders = NULL;
    size_t count = 0, capacity = 0;
    DIR* dir = opendir(root);
    if (!dir)
        return 0;
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
        if (entry->d_type != DT_DIR || entry->d_name[0] == '.')
            continue;
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 16;
            folders = realloc(folders, capacity * sizeof *folders);
        }
        folders[count++] = strdup(entry->d_name);
    }
    closedir(dir);
    /* Devices are listed in strcmp order of folder name, whatever order readdir gave. */
    qsort(folders, count, sizeof *folders, Compare);

    /* One read buffer serves every file, so each file must be parsed before the next read
       overwrites or moves it. */
    char* buffer = NULL;
    size_t bufferSize = 0;
    char path[4096];
    for (size_t f = 0; f < count; ++f) {
        char device[4096];
        snprintf(device, sizeof device, "%s/%s", root, folders[f]);
        snprintf(path, sizeof path, "%s/Info.plist", device);
        long size = ReadAll(path, &buffer, &bufferSize);
        plist_t info = Parse(buffer, size);
        /* A device with an unreadable Info.plist gets no line at all. */
        if (!info)
            continue;
        uint64_t nameLength = 0;
        const char* name = StringAt(info, "Display Name", &nameLength);

        snprintf(path, sizeof path, "%s/Manifest.plist", device);
        size = ReadAll(path, &buffer, &bufferSize);
        plist_t manifest = Parse(buffer, size);
        /* A missing or non-boolean IsEncrypted counts as plain. */
        plist_t encrypted = manifest ? plist_dict_get_item(manifest, "IsEncrypted") : NULL;
        uint8_t isEncrypted = 0;
        if (encrypted && plist_get_node_type(encrypted) == PLIST_BOOLEAN)
            plist_get_bool_val(encrypted, &isEncrypted);

        Append(text, "device\t", 7);
        AppendField(text, device, strlen(device));
        Append(text, "\t", 1);
        AppendField(text, name ? name : "", name ? (size_t)nameLength : 0);
        /* The lengths 11 and 7 match the two literals, newline included. */
        Append(text, isEncrypted ? "\tencrypted\n" : "\tplain\n", isEncrypted ? 11 : 7);
        ++lines;
        /* Freed only now, because `name` points into this tree and is used just above. */
        plist_free(info);

        uint64_t nestedLength = 0;
        /* An encrypted device's entries are not parsed, so it lists only its device line; Parse
           then gets NULL and 0 and returns no list. */
        const char* nested = isEncrypted ? NULL : DataAt(manifest, "Data", &nestedLength);
        plist_t data = Parse(nested, (long)nestedLength);
        plist_t apps = data ? plist_dict_get_item(data, "Applications") : NULL;
        plist_t app = apps ? plist_dict_get_item(apps, DENDRIX_COMPANION_BUNDLE_ID) : NULL;
        plist_t files = app ? plist_dict_get_item(app, "Files") : NULL;
        if (files && plist_get_node_type(files) == PLIST_ARRAY) {
            plist_array_iter iter = NULL;
            plist_array_new_iter(files, &iter);
            for (plist_t item = NULL;;) {
                /* The iterator sets item to NULL past the last element, which ends the loop. */
                plist_array_next_item(files, iter, &item);
                if (!item)
                    break;
                /* Entries that are not strings are skipped. */
                if (plist_get_node_type(item) != PLIST_STRING)
                    continue;
                uint64_t length = 0;
                const char* entry = plist_get_string_ptr(item, &length);
                plist_t record = NULL;
                uint64_t recordPathLength = 0;
                const char* recordPath = NULL;
                snprintf(path, sizeof path, "%s/%.*s.mdinfo", device, (int)length, entry);
                size = ReadAll(path, &buffer, &bufferSize);
                plist_t inner = NULL;
                /* An .mdinfo that opens, even an empty one, stops the fallback to .mdbackup. */
                if (size >= 0) {
                    record = Parse(buffer, size);
                    uint64_t metadataLength = 0;
                    const char* metadata = DataAt(record, "Metadata", &metadataLength);
                    inner = Parse(metadata, (long)metadataLength);
                    /* The path in the nested Metadata plist wins over the record's top-level one. */
                    recordPath = StringAt(inner, "Path", &recordPathLength);
                    if (!recordPath)
                        recordPath = StringAt(record, "Path", &recordPathLength);
                } else {
                    snprintf(path, sizeof path, "%s/%.*s.mdbackup", device, (int)length, entry);
                    size = ReadAll(path, &buffer, &bufferSize);
                    record = Parse(buffer, size);
                    recordPath = StringAt(record, "Path", &recordPathLength);
                }
                size_t graphLength = 0;
                const char* graph = GraphName(recordPath, recordPathLength, &graphLength);
                if (graph) {
                    Append(text, "graph\t", 6);
                    AppendField(text, device, strlen(device));
                    Append(text, "\t", 1);
                    AppendField(text, graph, graphLength);
                    Append(text, "\n", 1);
                    ++lines;
                }
                /* Freed only after the graph line is written, because recordPath and graph point
                   into `inner` or `record`. */
                if (inner)
                    plist_free(inner);
                if (record)
                    plist_free(record);
            }
            free(iter);
        }
        /* `data` was parsed from bytes inside `manifest`, so the manifest is freed last. */
        if (data)
            plist_free(data);
        if (manifest)
            plist_free(manifest);
    }
    for (size_t f = 0; f < count; ++f)
        free(folders[f]);
    free(folders);
    free(buffer);
    return lines;
}
