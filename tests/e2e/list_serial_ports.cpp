// Shows the serial ports as libserialport sees them, the way the program's serial facility
// looks at them: one line per port with its name, whether it is a USB port, its vendor and
// product id and its serial number. With a port name as argument it also opens that port as the
// program does (8N1, no flow control, DTR raised), writes the bytes given in hex and prints what
// comes back within one second.
//
//   list_serial_ports                      list
//   list_serial_ports /dev/ttyACM0 7f      list, open, write 7f, print the answer
#include <libserialport.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int list() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) {
        std::printf("list failed: %s\n", sp_last_error_message());
        return 1;
    }
    for (int i = 0; ports[i] != nullptr; ++i) {
        const bool usb = sp_get_port_transport(ports[i]) == SP_TRANSPORT_USB;
        int vid = 0, pid = 0;
        if (usb) sp_get_port_usb_vid_pid(ports[i], &vid, &pid);
        const char* serial = usb ? sp_get_port_usb_serial(ports[i]) : nullptr;
        std::printf("port %s usb=%d vid=%04x pid=%04x serial=%s\n", sp_get_port_name(ports[i]),
                    usb ? 1 : 0, vid, pid, serial != nullptr ? serial : "-");
    }
    sp_free_port_list(ports);
    return 0;
}

std::vector<unsigned char> parse_hex(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

int exchange(const char* name, const std::string& hex) {
    sp_port* port = nullptr;
    if (sp_get_port_by_name(name, &port) != SP_OK) {
        std::printf("no such port: %s\n", sp_last_error_message());
        return 1;
    }
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        std::printf("open failed: %s\n", sp_last_error_message());
        return 1;
    }
    sp_set_bits(port, 8);
    sp_set_parity(port, SP_PARITY_NONE);
    sp_set_stopbits(port, 1);
    sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE);
    if (sp_set_dtr(port, SP_DTR_ON) != SP_OK) {
        std::printf("dtr failed: %s\n", sp_last_error_message());
        return 1;
    }
    std::printf("opened %s\n", name);
    const auto bytes = parse_hex(hex);
    if (sp_blocking_write(port, bytes.data(), bytes.size(), 1000) !=
        static_cast<int>(bytes.size())) {
        std::printf("write failed\n");
        return 1;
    }
    unsigned char answer[64];
    const int count = sp_blocking_read_next(port, answer, sizeof answer, 1000);
    std::printf("answer");
    for (int i = 0; i < count; ++i)
        std::printf(" %02x", answer[i]);
    std::printf("\n");
    sp_close(port);
    sp_free_port(port);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int status = list();
    if (status != 0 || argc < 2) return status;
    return exchange(argv[1], argc > 2 ? argv[2] : "");
}
