// Feeds arbitrary bytes to the MBFile archive reader (the "file" column of
// an encrypted Manifest.db, with its UID references), then decrypts a
// content file with what it read, as the catalogue does with a graph's.
#include "backup_crypto.h"
#include "device_keys.h"
#include "keyed_archive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Dendrix::detail;
    const char* why = nullptr;
    auto content = std::make_shared<EncryptedContent>();
    if (!ReadMbFileArchive({data, size}, content->file, why)) {
        if (why == nullptr || *why == '\0') {
            std::abort();
        }
        return 0;
    }
    // The device unlocks every class the key may name, with a zero key.
    auto keys = std::make_shared<DeviceKeys>();
    auto classKey = std::make_unique<DeviceKeys::ClassKey>();
    classKey->protectionClass = content->file.keyClass;
    classKey->schedule = std::make_unique<DecryptionKey>(classKey->key);
    keys->classes.push_back(std::move(classKey));
    content->keys = keys;
    // The input's own tail stands for the content file.
    const std::size_t cipher = size - size % 16;
    std::string plain, failure;
    if (DecryptContent(*content, {data, cipher}, plain, failure) &&
        plain.size() != content->file.size) {
        std::abort();
    }
    return 0;
}
