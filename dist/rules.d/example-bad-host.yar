// An example: a page that loads a script from a host known to serve malware. Everything below is
// commented out, so this file loads no rule; copy it to a file of your own, name the host you
// learned of, remove the comment marks, and check it with
//   skorvane-scan --check-rules /etc/skorvane/rules.d
//
// rule Bad_Host_Script : injected_script
// {
//     meta:
//         description = "script tag that loads from a known bad host"
//         reference = "the incident report that named the host"
//     strings:
//         $src = /<script[^>]{0,200}src\s*=\s*["']?https?:\/\/(www\.)?bad-host\.example\//i nocase
//         $host = "bad-host.example" nocase wide ascii
//     condition:
//         $src or #host > 2
// }
