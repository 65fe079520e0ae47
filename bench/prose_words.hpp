// Word lists of the prose corpus (gen_corpus --style prose).
//
// Ordinary English in rough order of frequency, then the words that hold a
// signature pattern or most of one, each with its own rate. Real pages use
// "information", "description" or "javascript" all the time: a matcher that
// looks for "format" and "script" sees candidates on a large share of lines.
#pragma once

namespace bench::prose {

// Drawn with weight 1 / (rank + 2.7): the first words are by far the most
// common, as in running text. None of them holds "script" or "format".
inline const char* const kCommon[] = {
    "the",         "of",          "and",        "to",          "a",           "in",
    "is",          "that",        "for",        "it",          "as",          "was",
    "with",        "be",          "by",         "on",          "not",         "he",
    "this",        "are",         "or",         "his",         "from",        "at",
    "which",       "but",         "have",       "an",          "they",        "you",
    "were",        "her",         "she",        "there",       "would",       "their",
    "we",          "him",         "been",       "has",         "when",        "who",
    "will",        "more",        "no",         "if",          "out",         "so",
    "said",        "what",        "up",         "its",         "about",       "into",
    "than",        "them",        "can",        "only",        "other",       "new",
    "some",        "could",       "time",       "these",       "two",         "may",
    "then",        "do",          "first",      "any",         "my",          "now",
    "such",        "like",        "our",        "over",        "man",         "me",
    "even",        "most",        "made",       "after",       "also",        "did",
    "many",        "before",      "must",       "through",     "back",        "years",
    "where",       "much",        "your",       "way",         "well",        "down",
    "should",      "because",     "each",       "just",        "those",       "people",
    "how",         "too",         "little",     "state",       "good",        "very",
    "make",        "world",       "still",      "own",         "see",         "men",
    "work",        "long",        "get",        "here",        "between",     "both",
    "life",        "being",       "under",      "never",       "day",         "same",
    "another",     "know",        "while",      "last",        "might",       "us",
    "great",       "old",         "year",       "off",         "come",        "since",
    "against",     "go",          "came",       "right",       "used",        "take",
    "three",       "page",        "site",       "home",        "news",        "service",
    "company",     "business",    "market",     "customers",   "data",        "product",
    "products",    "system",      "support",    "search",      "online",      "email",
    "contact",     "privacy",     "policy",     "terms",       "read",        "article",
    "post",        "comment",     "comments",   "share",       "review",      "guide",
    "help",        "account",     "report",     "project",     "team",        "community",
    "program",     "research",    "school",     "students",    "university",  "health",
    "care",        "food",        "travel",     "city",        "house",       "family",
    "children",    "water",       "money",      "price",       "offer",       "order",
    "shipping",    "quality",     "design",     "development", "management",  "experience",
    "public",      "local",       "national",   "government",  "law",         "history",
    "music",       "video",       "photo",      "book",        "books",       "story",
    "game",        "event",       "events",     "today",       "week",        "month",
    "night",       "following",   "including",  "available",   "important",   "different",
    "large",       "small",       "high",       "best",        "better",      "full",
    "special",     "general",     "possible",   "social",      "current",     "open",
    "free",        "easy",        "simple",     "common",      "recent",      "recently",
    "however",     "although",    "example",    "question",    "answer",      "problem",
    "result",      "results",     "number",     "group",       "process",     "level",
    "area",        "point",       "part",       "place",       "case",        "change",
    "technology",  "computer",    "web",        "website",     "users",       "user",
    "content",     "link",        "file",       "files",       "text",        "image",
    "version",     "server",      "mobile",     "phone",       "application", "tool",
    "tools",       "feature",     "option",     "settings",    "learn",       "understand",
    "provide",     "provides",    "include",    "continue",    "create",      "build",
    "keep",        "become",      "show",       "find",        "give",        "think",
    "tell",        "call",        "try",        "start",       "help",        "need",
    "use",         "using",       "want",       "look",        "seem",        "feel",
    "leave",       "play",        "move",       "live",        "believe",     "happen",
    "write",       "written",     "stand",      "lose",        "pay",         "meet",
    "hear",        "allow",       "lead",       "watch",       "follow",      "stop",
    "speak",       "spend",       "grow",       "walk",        "win",         "remember",
    "love",        "consider",    "appear",     "buy",         "wait",        "serve",
    "send",        "expect",      "stay",       "fall",        "reach",       "remain",
    "suggest",     "raise",       "pass",       "sell",        "require",     "decide",
    "pull",        "water",       "river",      "mountain",    "garden",      "kitchen",
    "street",      "morning",     "evening",    "summer",      "winter",      "spring",
    "autumn",      "country",     "language",   "english",     "chinese",     "student",
    "teacher",     "doctor",      "patient",    "office",      "meeting",     "member",
    "members",     "board",       "council",    "committee",   "president",   "director",
    "manager",     "staff",       "worker",     "industry",    "economy",     "energy",
    "power",       "science",     "nature",     "animal",      "plant",       "tree",
    "field",       "land",        "sea",        "island",      "north",       "south",
    "east",        "west",        "central",    "road",        "car",         "train",
    "station",     "airport",     "hotel",      "room",        "price",       "cost",
    "value",       "budget",      "tax",        "bank",        "loan",        "insurance",
    "property",    "building",    "church",     "museum",      "library",     "park",
    "hospital",    "clinic",      "treatment",  "study",       "studies",     "survey",
    "analysis",    "evidence",    "theory",     "method",      "approach",    "practice",
    "training",    "course",      "lesson",     "class",       "degree",      "career",
    "job",         "jobs",        "interview",  "salary",      "benefit",     "benefits",
    "risk",        "safety",      "quickly",    "slowly",      "carefully",   "often",
    "always",      "usually",     "sometimes",  "rarely",      "already",     "almost",
    "perhaps",     "probably",    "certainly",  "simply",      "really",      "quite",
    "rather",      "enough",      "together",   "without",     "within",      "during",
    "around",      "across",      "toward",     "upon",        "among",       "behind",
    "beyond",      "below",       "above",      "near",        "early",       "late",
    "young",       "short",       "whole",      "clear",       "strong",      "sure",
    "real",        "able",        "likely",     "main",        "major",       "similar",
    "certain",     "personal",    "private",    "human",       "political",   "economic",
    "financial",   "medical",     "legal",      "natural",     "physical",    "digital",
    "modern",      "traditional", "popular",    "beautiful",   "wonderful",   "interesting",
    "difficult",   "necessary",   "successful", "useful",      "helpful",     "friendly",
    "comfortable", "perfect",     "excellent",  "original",    "official",    "annual",
    "weekly",      "daily",       "monthly",    "global",      "regional",    "federal",
    "independent", "we've",       "don't",      "it's",        "you'll",      "there's",
    "can't",       "won't",       "isn't",      "didn't",
};

// Words holding a pattern, or most of one (near misses: the literal matcher
// has to look twice at them too). Rate: per 10,000 words of running text.
struct Special {
    // Points at a string literal, so the text lives as long as the program, nothing here owns it
    // and nobody frees it. Every entry in the three tables below is one lower-case ASCII word
    // without spaces or punctuation, so a word counts once against its rate. Compare entries by
    // their text: equal literals need not share an address.
    const char* word;
    // An absolute share of the text, unlike the rank weights of kCommon, where adding a word
    // shifts the weight of every word after it. A rate r means one word in 10,000 / r on average:
    // 38 for "information" is about one word in 263, and 0.3 is about one in 33,000, so a short
    // text may well hold none. It is a double because of these fractions; stored as an integer,
    // 0.3 and 0.5 would become 0 and those words would be lost.
    double rate;
};
// Words around "format". The rates add up to 67.8 per 10,000. "informed" and "inform" stop at
// "form" and are near misses; the other thirteen hold the whole literal, mostly inside the word,
// as in "information", where it starts at the third letter. These come to 62.8 per 10,000, or
// about one word in 159, and "information" alone gives 38 of that. Changing its rate therefore
// changes the load on the matcher far more than changing any other row.
inline const Special kFormatWords[] = {
    {"information", 38},    {"informed", 3},       {"inform", 2},        {"informative", 2},
    {"informational", 1},   {"misinformation", 1}, {"format", 5},        {"formats", 2},
    {"formatted", 4},       {"formatting", 3},     {"formation", 2},     {"transformation", 3},
    {"transformations", 1}, {"reformatted", 0.5},  {"deformation", 0.3},
};
// Every word here holds "script" in full, so this table has no near misses; those, such as
// "describe" and "subscribe", which part from it after "scri", are in kNearWords. The rates add up
// to 33.6 per 10,000, about one word in 298. Together with the 62.8 of the words that hold
// "format", about one word in 104 carries one of the two literals. A word added here without
// "script" in it would make that figure wrong.
inline const Special kScriptWords[] = {
    {"description", 8},  {"descriptions", 3},  {"subscription", 4}, {"subscriptions", 2},
    {"transcript", 2},   {"transcripts", 1},   {"manuscript", 2},   {"manuscripts", 1},
    {"prescription", 3}, {"prescriptions", 1}, {"scripture", 1},    {"scripts", 1},
    {"script", 1},       {"javascript", 2},    {"inscription", 1},  {"nondescript", 0.3},
    {"postscript", 0.3},
};
// None of these holds "format" or "script" in full. The closest are "formal", "formally" and
// "performance", which match five letters, "forma", before they differ. Others, such as "windows"
// or "network", resemble neither literal, so check a word against the whole pattern set before
// moving or dropping it. The rates add up to 133.3 per 10,000, about one word in 75; all three
// tables together make 234.7, or some 2.3% of the text. "current" and "version" are also in
// kCommon, so their rates here are not their whole share of a text drawn from both.
inline const Special kNearWords[] = {
    {"form", 8},          {"forms", 5},     {"formal", 3},    {"formally", 1},
    {"former", 4},        {"formerly", 2},  {"formula", 2},   {"forum", 3},
    {"performance", 10},  {"perform", 3},   {"performed", 3}, {"platform", 6},
    {"platforms", 2},     {"transform", 3}, {"uniform", 2},   {"reform", 2},
    {"software", 6},      {"microsoft", 2}, {"windows", 4},   {"internet", 6},
    {"explorer", 1},      {"network", 4},   {"networks", 2},  {"automatic", 2},
    {"automatically", 3}, {"auto", 1},      {"test", 4},      {"tests", 2},
    {"testing", 3},       {"shell", 1},     {"registry", 1},  {"registered", 2},
    {"register", 2},      {"subscribe", 3}, {"describe", 4},  {"described", 4},
    {"prescribe", 1},     {"running", 3},   {"run", 3},       {"policies", 2},
    {"current", 3},       {"currently", 3}, {"version", 2},   {"worm", 0.3},
};

// Each entry is a first and a last name with one space between them, so it adds two words to a
// text, not one, and its capitals set it apart from the lower-case lists above. None holds
// "format" or "script" in any letter case, so a name does not disturb the rates of those words;
// keep that true for new entries. The list carries no weights and has no closing null: its length
// is known only from the array type.
inline const char* const kNames[] = {
    "Anna Clarke", "David Moore",   "Wei Zhang", "Laura Schmidt", "James Patel", "Maria Garcia",
    "Tom Becker",  "Sarah Johnson", "Li Na",     "Peter Novak",   "Emma Wilson", "Daniel Kim",
};
// Titles of two to four words, the longest 23 characters. None holds "format" or "script", but the
// last one contains "Forum", a near miss that comes on top of the rate "forum" has in kNearWords.
// That entry also has an apostrophe, which would end an HTML attribute written in single quotes;
// text content and double-quoted attributes take it as it is. No title contains "&", "<" or a
// double quote, which would need escaping in HTML.
inline const char* const kSites[] = {
    "Riverside Gazette",  "Northfield College",  "Open Source Notes",       "City Library",
    "Green Valley Farms", "The Daily Review",    "Harbor Health Clinic",    "Maple Street Bakery",
    "Tech Answers",       "Hill Country Travel", "Museum of Local History", "Parents' Forum",
};
// In calendar order and counted from 0, like tm_mon in the C library, so a month numbered 1 to 12
// needs 1 taken off first: month 3 is kMonths[2], "March". Index 12 is past the end, and nothing
// here checks for it. Sorting the list or adding an entry in the middle would break the link
// between number and name.
inline const char* const kMonths[] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};

// Chinese running text is built from these, with no spaces, "，" and "。".
inline const char* const kChineseWords[] = {
    "我们", "网站", "信息", "服务", "公司", "产品", "用户", "技术", "发展", "管理", "社会", "经济",
    "学校", "学生", "老师", "研究", "问题", "工作", "时间", "今天", "已经", "可以", "没有", "这个",
    "一个", "他们", "自己", "中国", "北京", "上海", "城市", "人民", "政府", "国家", "新闻", "文章",
    "阅读", "评论", "联系", "关于", "首页", "下载", "软件", "系统", "安全", "网络", "数据", "格式",
    "说明", "介绍", "详细", "更多", "最新", "热门", "推荐", "活动", "历史", "文化", "健康", "生活",
    "旅游", "美食", "音乐", "电影", "图片", "视频", "朋友", "家庭", "孩子", "教育", "医院", "市场",
    "价格", "质量", "设计", "开发", "环境", "能源", "科学", "自然", "重要", "不同", "主要", "进行",
    "提供", "包括", "通过", "根据", "认为", "需要", "希望", "发现", "表示", "成为", "开始", "继续",
};

}  // namespace bench::prose
