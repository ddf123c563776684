interfaces {
    ethernet eth0 {
        address 192.0.2.10/24
        description "Uplink to the lab switch"
    }
}
system {
    host-name example-router
    name-server 192.0.2.53
    name-server 198.51.100.53
}
// Everything from the first line that begins with two slashes is ignored when the file is read.
