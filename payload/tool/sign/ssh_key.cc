#include "sign/ssh_key.h"

#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "sign/ssh_wire.h"
#include "sys/diagnostics.h"
#include "sys/mapped_file.h"
#include "sys/sha256.h"

const char ed25519_key_type[] = "ssh-ed25519";

static const char private_begin[] = "-----BEGIN OPENSSH PRIVATE KEY-----";
static const char private_end[] = "-----END OPENSSH PRIVATE KEY-----";
static const char private_magic[] = "openssh-key-v1";  // and its NUL

// What sfxpack cannot sign with itself can still sign through ssh-keygen.
static std::string sign_elsewhere(const std::string &path)
{
    return "sign with ssh-keygen -Y sign -n sfxlaunch -f " + path +
           " and embed with sfxpack --embed-signature (README.md, \"Signing\")";
}

Bytes ed25519_blob(const unsigned char public_key[ED25519_KEY_SIZE])
{
    Bytes blob;
    put_string(blob, ed25519_key_type);
    put_string(blob, public_key, ED25519_KEY_SIZE);
    return blob;
}

int ed25519_from_blob(const Bytes &blob, unsigned char public_key[ED25519_KEY_SIZE],
                      std::string &error)
{
    WireReader in(blob);
    std::string type;
    Bytes key;
    if (in.string(type) != 0) {
        error = "a key blob without its type";
        return -1;
    }
    if (type != ed25519_key_type) {
        error = "an " + type + " key: sfxpack signs and checks with Ed25519 keys only "
                "(ssh-keygen -t ed25519)";
        return -1;
    }
    if (in.string(key) != 0 || key.size() != ED25519_KEY_SIZE || in.left != 0) {
        error = "an Ed25519 key blob of the wrong size";
        return -1;
    }
    memcpy(public_key, key.data(), ED25519_KEY_SIZE);
    return 0;
}

std::string key_fingerprint(const Bytes &public_blob)
{
    unsigned char digest[SHA256_SIZE];
    sha256(public_blob.data(), public_blob.size(), digest);
    std::string text = base64_text(digest, sizeof digest);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

static bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

static bool is_key_type(const std::string &word)
{
    return word == "ssh-ed25519" || word == "ssh-rsa" || word == "ssh-dss" ||
           starts_with(word, "ecdsa-sha2-") || starts_with(word, "sk-") ||
           (word.size() > 21 && word.compare(word.size() - 21, 21, "-cert-v01@openssh.com") == 0);
}

// The private section: two equal check words, the key, its comment, then
// padding 1, 2, 3 ...
static int read_private_section(const Bytes &section, SshPrivateKey &key, std::string &error)
{
    WireReader in(section);
    uint32_t check1, check2;
    std::string type;
    Bytes public_key, secret;
    if (in.u32(check1) != 0 || in.u32(check2) != 0 || in.string(type) != 0 ||
        in.string(public_key) != 0 || in.string(secret) != 0 || in.string(key.comment) != 0) {
        error = "its private part is cut short";
        return -1;
    }
    if (check1 != check2) {
        error = "its check words differ (a damaged or wrongly decrypted key)";
        return -1;
    }
    for (size_t i = 0; i < in.left; i++)
        if (in.at[i] != (unsigned char)(i + 1)) {
            error = "its private part has bytes after the key";
            return -1;
        }
    if (type != ed25519_key_type || public_key.size() != ED25519_KEY_SIZE ||
        secret.size() != (size_t)2 * ED25519_KEY_SIZE ||
        memcmp(secret.data() + ED25519_KEY_SIZE, public_key.data(), ED25519_KEY_SIZE) != 0) {
        error = "its private part is not the Ed25519 key its public part names";
        return -1;
    }
    memcpy(key.seed, secret.data(), ED25519_KEY_SIZE);
    unsigned char derived[ED25519_KEY_SIZE];
    ed25519_sha512_public_key(derived, key.seed);
    if (memcmp(derived, public_key.data(), ED25519_KEY_SIZE) != 0) {
        error = "its secret does not give its public key";
        return -1;
    }
    memcpy(key.public_key, derived, ED25519_KEY_SIZE);
    key.public_blob = ed25519_blob(key.public_key);
    return 0;
}

// The key file's base64 body as bytes, or -1 with a reason.
static int private_key_bytes(const std::string &path, const std::string &text, Bytes &bytes,
                             std::string &error)
{
    size_t begin = text.find(private_begin);
    size_t end = begin == std::string::npos ? begin : text.find(private_end, begin);
    if (begin == std::string::npos || end == std::string::npos) {
        size_t space = text.find(' ');
        if (space != std::string::npos && is_key_type(text.substr(0, space)))
            error = path + ": a public key, not a private one: " + sign_elsewhere(path);
        else if (text.find("PRIVATE KEY-----") != std::string::npos)
            error = path + ": not in OpenSSH's own format (PEM or PKCS#8 instead): sfxpack "
                    "reads keys as ssh-keygen -t ed25519 writes them";
        else
            error = path + ": not an OpenSSH private key";
        return -1;
    }
    std::string body;
    for (size_t i = begin + sizeof private_begin - 1; i < end; i++)
        if (text[i] != '\n' && text[i] != '\r')
            body += text[i];
    if (base64_bytes(body, bytes) != 0) {
        error = path + ": the private key's text is not base64";
        return -1;
    }
    return 0;
}

int read_private_key(const std::string &path, SshPrivateKey &key, std::string &error)
{
    Bytes data;
    if (read_whole_file(path, data, error) != 0)
        return -1;
    Bytes bytes;
    if (private_key_bytes(path, std::string(data.begin(), data.end()), bytes, error) != 0)
        return -1;
    if (bytes.size() < sizeof private_magic ||
        memcmp(bytes.data(), private_magic, sizeof private_magic) != 0) {
        error = path + ": not an openssh-key-v1 private key";
        return -1;
    }
    WireReader in(bytes.data() + sizeof private_magic, bytes.size() - sizeof private_magic);
    std::string cipher, kdf;
    Bytes kdf_options, public_blob, section;
    uint32_t count;
    if (in.string(cipher) != 0 || in.string(kdf) != 0 || in.string(kdf_options) != 0 ||
        in.u32(count) != 0) {
        error = path + ": the private key is cut short";
        return -1;
    }
    if (cipher != "none" || kdf != "none") {
        error = path + ": the private key is encrypted (" + cipher + "), which sfxpack does "
                "not read: " + sign_elsewhere(path);
        return -1;
    }
    if (count != 1 || in.string(public_blob) != 0 || in.string(section) != 0) {
        error = path + ": the file holds " + std::to_string(count) + " keys, not one";
        return -1;
    }
    unsigned char public_key[ED25519_KEY_SIZE];
    if (ed25519_from_blob(public_blob, public_key, error) != 0 ||
        read_private_section(section, key, error) != 0) {
        error = path + ": " + error;
        return -1;
    }
    if (key.public_blob != public_blob) {
        error = path + ": the private key's two public parts differ";
        return -1;
    }
    return 0;
}

// A line's fields split at blanks, where a double-quoted stretch (an
// option's value) keeps its blanks.
static std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (!quoted && (c == ' ' || c == '\t')) {
            if (!field.empty())
                fields.push_back(field);
            field.clear();
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        field += c;
    }
    if (!field.empty())
        fields.push_back(field);
    return fields;
}

// An options field split at the commas outside quotes.
static std::vector<std::string> options_of(const std::string &field)
{
    std::vector<std::string> options;
    std::string option;
    bool quoted = false;
    for (char c : field) {
        if (!quoted && c == ',') {
            options.push_back(option);
            option.clear();
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        option += c;
    }
    options.push_back(option);
    return options;
}

// Whether a field before the key is options (authorized_keys puts them
// first) rather than an allowed_signers line's principals.
static bool looks_like_options(const std::string &field)
{
    static const char *const flags[] = {
        "cert-authority", "restrict", "agent-forwarding", "no-agent-forwarding",
        "port-forwarding", "no-port-forwarding", "pty", "no-pty", "user-rc", "no-user-rc",
        "x11-forwarding", "no-x11-forwarding", "no-touch-required", "verify-required"};
    for (const std::string &option : options_of(field)) {
        bool known = option.find('=') != std::string::npos;
        for (const char *flag : flags)
            known = known || strcasecmp(option.c_str(), flag) == 0;
        if (!known)
            return false;
    }
    return true;
}

// OpenSSH's pattern lists: comma-separated shell patterns, a leading '!'
// excluding what it matches.
static bool pattern_list_matches(const std::string &list, const char *name)
{
    bool matched = false;
    for (const std::string &pattern : options_of(list)) {
        bool negated = !pattern.empty() && pattern[0] == '!';
        if (fnmatch(pattern.c_str() + (negated ? 1 : 0), name, 0) != 0)
            continue;
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

// valid-after and valid-before: YYYYMMDD[HHMM[SS]], local time unless a
// trailing Z makes it UTC. Returns 0, or -1 when text is none of these.
static int time_of(std::string text, time_t &when)
{
    bool utc = !text.empty() && (text.back() == 'Z' || text.back() == 'z');
    if (utc)
        text.pop_back();
    if ((text.size() != 8 && text.size() != 12 && text.size() != 14) ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    struct tm tm = {};
    tm.tm_year = atoi(text.substr(0, 4).c_str()) - 1900;
    tm.tm_mon = atoi(text.substr(4, 2).c_str()) - 1;
    tm.tm_mday = atoi(text.substr(6, 2).c_str());
    if (text.size() >= 12) {
        tm.tm_hour = atoi(text.substr(8, 2).c_str());
        tm.tm_min = atoi(text.substr(10, 2).c_str());
    }
    if (text.size() == 14)
        tm.tm_sec = atoi(text.substr(12, 2).c_str());
    tm.tm_isdst = -1;
    when = utc ? timegm(&tm) : mktime(&tm);
    return when == (time_t)-1 ? -1 : 0;
}

static std::string unquoted(std::string value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// Applies a line's options to its key. Returns 1 for a cert-authority line,
// which is passed over, 0, or -1 with a reason.
static int apply_options(const std::string &field, TrustedKey &key, std::string &error)
{
    for (const std::string &option : options_of(field)) {
        size_t equals = option.find('=');
        std::string name = option.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : unquoted(option.substr(equals + 1));
        if (strcasecmp(name.c_str(), "cert-authority") == 0)
            return 1;
        if (strcasecmp(name.c_str(), "namespaces") == 0) {
            if (!pattern_list_matches(value, "sfxlaunch") && key.refused.empty())
                key.refused = key.origin + " allows it only for namespaces \"" + value + "\"";
            continue;
        }
        bool after = strcasecmp(name.c_str(), "valid-after") == 0;
        if (!after && strcasecmp(name.c_str(), "valid-before") != 0)
            continue;
        time_t when;
        if (time_of(value, when) != 0) {
            error = "its " + name + " is not a time (YYYYMMDD[HHMM[SS]][Z])";
            return -1;
        }
        time_t now = time(nullptr);
        if (key.refused.empty() && (after ? now < when : now >= when))
            key.refused = key.origin + " makes it valid only " +
                          (after ? "after " : "before ") + value;
    }
    return 0;
}

// One line of a key file. Returns 1 when it gives no Ed25519 key, 0 when
// key is filled, or -1 with a reason.
static int read_key_line(const std::string &line, TrustedKey &key, std::string &error)
{
    std::vector<std::string> fields = fields_of(line);
    size_t type = 0;
    while (type < fields.size() && !is_key_type(fields[type]))
        type++;
    if (type == fields.size() || type > 2 || type + 1 == fields.size()) {
        error = "not a public key line (PRINCIPALS [OPTIONS] ssh-ed25519 KEY, or [OPTIONS] "
                "ssh-ed25519 KEY [COMMENT])";
        return -1;
    }
    if (fields[type] != ed25519_key_type)
        return 1;
    std::string options;
    if (type == 2 || (type == 1 && looks_like_options(fields[0])))
        options = fields[type - 1];
    if (type == 2 || (type == 1 && options.empty()))
        key.principals = fields[0];
    for (size_t i = type + 2; i < fields.size(); i++)
        key.comment += (key.comment.empty() ? "" : " ") + fields[i];
    Bytes blob;
    if (base64_bytes(fields[type + 1], blob) != 0) {
        error = "the key is not base64";
        return -1;
    }
    if (ed25519_from_blob(blob, key.public_key, error) != 0)
        return -1;
    key.public_blob = blob;
    if (options.empty())
        return 0;
    int applied = apply_options(options, key, error);
    if (applied > 0)
        print_warning(key.origin + ": a cert-authority line: sfxpack checks plain keys, not "
                      "certificates; line ignored");
    return applied;
}

int read_trusted_keys(const std::string &path, std::vector<TrustedKey> &keys,
                      std::string &error)
{
    Bytes data;
    if (read_whole_file(path, data, error) != 0)
        return -1;
    std::string text(data.begin(), data.end());
    size_t found = 0;
    unsigned number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        number++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        TrustedKey key;
        key.origin = path + ":" + std::to_string(number);
        int status = read_key_line(line.substr(first), key, error);
        if (status < 0) {
            error = key.origin + ": " + error;
            return -1;
        }
        if (status == 0) {
            keys.push_back(key);
            found++;
        }
    }
    if (found > 0)
        return 0;
    error = path + ": no Ed25519 public key (sfxpack checks ssh-ed25519 signatures only)";
    return -1;
}
