#pragma once
// The reading rules every preset reader follows, in one place, and the JSON forms of the vectors
// and of the material and light descriptions.
//
// Reading: a key is looked up in an object (reading a key of any other value raises nlohmann's
// type error) and an absent key gives the caller's fallback. A 32-bit float takes any number and
// booleans (false 0, true 1); a 32-bit integer takes any number and booleans, cuts a fraction
// toward zero and keeps the low 32 bits of anything wider (never an out-of-range cast); a 64-bit
// unsigned integer takes any number but not booleans; a flag only booleans; a name only strings.
// Every other value raises the type error.
//
// Writing: floats as floating-point numbers (widened to double), integers as unsigned numbers,
// flags as booleans, vectors as arrays. A writer sets keys in the object it is given; other keys
// there stay.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "vexil/scene_records.h"

namespace Vexil {

// Throws nlohmann's type error "type must be <expected>, but is <the value's type>".
[[noreturn]] void raiseJSONTypeError(const nlohmann::json& value, const char* expected);

// A number (or a boolean) as a float; a number past the float's range raises nlohmann's
// out-of-range error 406 naming `field` (when not null).
float jsonToFloat(const nlohmann::json& value, const char* field = nullptr);
uint32_t jsonToUint32(const nlohmann::json& value);
int32_t jsonToInt32(const nlohmann::json& value); // the same 32 bits as jsonToUint32
uint64_t jsonToUint64(const nlohmann::json& value);
bool jsonToBool(const nlohmann::json& value);
std::string jsonToString(const nlohmann::json& value);

// The value of `key` in `object`, null when absent. A value that is not an object raises the type
// error.
const nlohmann::json* findJSONKey(const nlohmann::json& object, const char* key);

// The value of `key` in `object`; an absent key raises nlohmann's out-of-range error.
const nlohmann::json& requiredJSONKey(const nlohmann::json& object, const char* key);

// `key` of `object` read by the rules above, or the fallback when absent.
float readFloatKey(const nlohmann::json& object, const char* key, float fallback);
uint32_t readUint32Key(const nlohmann::json& object, const char* key, uint32_t fallback);
int32_t readInt32Key(const nlohmann::json& object, const char* key, int32_t fallback);
uint64_t readUint64Key(const nlohmann::json& object, const char* key, uint64_t fallback);
bool readBoolKey(const nlohmann::json& object, const char* key, bool fallback);
std::string readStringKey(const nlohmann::json& object, const char* key, const std::string& fallback);

// Replaces `out` by [x, y, z] or [x, y, z, w].
void vectorToJSON(const float (&vector)[3], nlohmann::json& out);
void vectorToJSON(const float (&vector)[4], nlohmann::json& out);
// Elements 0 to 2 (or 3) as floats, in order; more elements are ignored. A value that is not an
// array raises the type error, a shorter array the out-of-range error at its first missing index.
void vectorFromJSON(const nlohmann::json& in, float (&vector)[3]);
void vectorFromJSON(const nlohmann::json& in, float (&vector)[4]);
// The vector at `key`, or the fallback when absent.
void readVectorKey(const nlohmann::json& object, const char* key, float (&vector)[3], const float (&fallback)[3]);
void readVectorKey(const nlohmann::json& object, const char* key, float (&vector)[4], const float (&fallback)[4]);

// The 19 keys of a material description ("enabledAttributes" is read through a signed 32-bit
// number and keeps its 32 bits; the reserved word is not in JSON and reads as 0).
void toJSON(const MaterialDescription& description, nlohmann::json& out);
void fromJSON(const nlohmann::json& in, MaterialDescription& description);
// The 12 keys of a light description.
void toJSON(const LightDescription& description, nlohmann::json& out);
void fromJSON(const nlohmann::json& in, LightDescription& description);

} // namespace Vexil
