// The 13 skorvane rules as YARA rules, for comparing against a general
// matching engine on the same corpus.
//
// Rule identifiers are r01..r13 (skorvane's rule numbers); meta.name is the
// name skorvane reports. Identifiers cannot hold the dots and brackets.
//
// Where the hits can differ from skorvane-scan: skorvane drops every CR and
// LF byte before matching, YARA matches the raw bytes. A signature broken by
// a line end ("sof\r\ntware\\...") is a hit for skorvane and not for
// YARA. `nocase` folds ASCII letters only, the same as skorvane's A-Z
// lowering, so case alone never makes them differ. YARA also scans every
// file it is given, not only *.htm/*.html pages; filter its output by name.
//
// Inside YARA strings "\\" is one backslash, so each "\\\\" below is the
// two backslash characters that the page carries.

rule r01
{
    meta:
        name = "Script.RegW.a"
    strings:
        $shl = "shl.reg" nocase
        $policies = "software\\\\microsoft\\\\windows\\\\currentversion\\\\policies" nocase
    condition:
        all of them
}

rule r02
{
    meta:
        name = "Script.RegW.b"
    strings:
        $script = "script" nocase
        $policies = "software\\\\microsoft\\\\windows\\\\currentversion\\\\policies" nocase
    condition:
        all of them
}

rule r03
{
    meta:
        name = "Script.RegW.c"
    strings:
        $winlogon = "software\\\\microsoft\\\\windows\\\\currentversion\\\\winlogon" nocase
        $shl = "shl.reg" nocase
    condition:
        all of them
}

rule r04
{
    meta:
        name = "Script.RegW.d"
    strings:
        $winlogon = "software\\\\microsoft\\\\windows\\\\currentversion\\\\winlogon" nocase
        $script = "script" nocase
    condition:
        all of them
}

rule r05
{
    meta:
        name = "Script.RegIE.a"
    strings:
        $ie = "software\\\\microsoft\\\\internet explorer" nocase
        $shl = "shl.reg" nocase
    condition:
        all of them
}

rule r06
{
    meta:
        name = "Script.RegIE.b"
    strings:
        $ie = "software\\\\microsoft\\\\internet explorer" nocase
        $script = "script" nocase
    condition:
        all of them
}

rule r07
{
    meta:
        name = "Script.RegShare.a"
    strings:
        $lanman = "software\\\\microsoft\\\\windows\\\\currentversion\\\\network\\\\lanman\\\\rwc$" nocase
        $shl = "shl.reg" nocase
    condition:
        all of them
}

rule r08
{
    meta:
        name = "Script.RegShare.b"
    strings:
        $lanman = "software\\\\microsoft\\\\windows\\\\currentversion\\\\network\\\\lanman\\\\rwc$" nocase
        $script = "script" nocase
    condition:
        all of them
}

rule r09
{
    meta:
        name = "Script.RegRun.a"
    strings:
        $run = "software\\\\microsoft\\\\windows\\\\currentversion\\\\run" nocase
        $shl = "shl.reg" nocase
    condition:
        all of them
}

rule r10
{
    meta:
        name = "Script.RegRun.b"
    strings:
        $run = "software\\\\microsoft\\\\windows\\\\currentversion\\\\run" nocase
        $script = "script" nocase
    condition:
        all of them
}

rule r11
{
    meta:
        name = "Script.WHG.a(万花谷)"
    strings:
        $whg = "www.whg.test" nocase
    condition:
        all of them
}

rule r12
{
    meta:
        name = "Worm.WHBoy.a(熊猫烧香)"
    strings:
        $worm = "worm.whb.test/worm.htm" nocase
    condition:
        all of them
}

rule r13
{
    meta:
        name = "Script.Format.a"
    strings:
        $autotest = "autotest" nocase
        $format = "format" nocase
    condition:
        all of them
}
