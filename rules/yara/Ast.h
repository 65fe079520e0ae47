// What a rule file says, as parsed: rules with their tags, meta, strings and condition. The
// parser (Parser.h) builds it and checks it; the rule set (RuleSet.h) compiles it.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace skorvane::rules::yara {

// Where something stands in a rule file: 1-based line and column (in bytes).
struct Place {
    int line = 1;
    int column = 1;
};

// A regular expression or a hex string's bytes, jumps and alternatives, as a tree.
struct PatternNode {
    enum class Kind {
        Bytes,      // one byte of `bytes`
        Concat,     // `children` one after the other
        Alternate,  // one of `children`, the first that matches preferred
        Repeat,     // children[0] from `min` to `max` times (max < 0: no bound)
        Start,      // ^: the start of the data
        End,        // $: the end of the data
        WordEdge,   // \b
        NotWordEdge,
        Empty,
    };
    Kind kind = Kind::Empty;
    std::bitset<256> bytes;
    std::vector<PatternNode> children;
    int min = 0;
    int max = 0;
    bool greedy = true;
    // A hex string's jump: any byte, `min` to `max` times (max < 0: no bound).
    bool jump = false;
    // A negated class ([^...]): `bytes` holds the bytes it matches, and ignoring case widens
    // the bytes it names, so narrows these.
    bool negated = false;
};

struct StringDef {
    enum class Kind { Text, Hex, Regex };
    std::string id;  // "$a", or "$" for an anonymous string
    Kind kind = Kind::Text;
    std::string text;     // Text: the bytes, escapes decoded
    PatternNode pattern;  // Hex and Regex
    bool nocase = false;
    bool wide = false;
    bool ascii = false;  // set for text strings without `wide`
    bool fullword = false;
    bool isPrivate = false;
    bool dotAll = false;      // a regular expression's `s`
    bool referenced = false;  // named in the condition, by name, set or `them`
    Place place;
};

struct MetaDef {
    enum class Kind { Text, Integer, Boolean };
    std::string key;
    Kind kind = Kind::Text;
    std::string text;
    std::int64_t integer = 0;  // Integer; Boolean: 0 or 1
};

// A condition's node. Integers and booleans; `undefined` is the value of what the page cannot
// give (an offset past the last match, bytes past its end, a division by zero).
struct Expr {
    enum class Kind {
        Boolean,  // value
        Integer,  // value
        Filesize,
        Found,    // $a (string); the loop's string: string == kLoopString
        FoundAt,  // $a at children[0]
        FoundIn,  // $a in (children[0]..children[1])
        Count,    // #a
        Offset,   // @a[children[0]]
        Length,   // !a[children[0]]
        Of,       // quantifier of set
        ForOf,    // for quantifier of set : (children.back())
        RuleRef,  // value: the rule's index in the rule set
        ReadInt,  // uint8(children[0]) and the like: width, bigEndian, isSigned
        Not,
        And,
        Or,
        Negate,
        BitNot,
        Add,
        Subtract,
        Multiply,
        Divide,
        Modulo,
        ShiftLeft,
        ShiftRight,
        BitAnd,
        BitOr,
        BitXor,
        Less,
        LessEqual,
        Greater,
        GreaterEqual,
        Equal,
        NotEqual,
    };
    // A quantifier: all, any, none, or the number children[0].
    enum class Quantifier { All, Any, None, Number };
    static constexpr int kLoopString = -2;

    Kind kind = Kind::Boolean;
    std::int64_t value = 0;
    int string = -1;       // the string's index in its rule
    std::vector<int> set;  // Of, ForOf: the strings' indices
    Quantifier quantifier = Quantifier::Any;
    int width = 1;           // ReadInt: bytes
    bool bigEndian = false;  // ReadInt
    bool isSigned = false;   // ReadInt
    std::vector<Expr> children;
    Place place;
    int height = 1;  // levels of nodes from here down (evaluation recurses that deep)
};

struct RuleDef {
    std::string name;
    std::vector<std::string> tags;
    std::vector<MetaDef> meta;
    std::vector<StringDef> strings;
    Expr condition;
    bool isPrivate = false;
    Place place;
    std::size_t file = 0;  // index of the file it came from
};

}  // namespace skorvane::rules::yara
