#!/usr/bin/python3
"""Clients we did not write, against tavrin-cli serve: pymodbus over Modbus TCP, pyvisa-py over
the SCPI socket. Each prints what it got, one value a line; the C++ test judges it."""
import sys


def pymodbus_session(port, writes):
    from pymodbus.client import ModbusTcpClient
    from pymodbus.constants import Endian
    from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder

    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
    if not client.connect():
        print("no connection")
        return 1
    # ABCD, the server's default order: big-endian bytes in big-endian words.
    if writes:
        builder = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=Endian.Big)
        builder.add_32bit_float(1.5)
        reply = client.write_registers(6, builder.to_registers(), slave=1)
        print("write", "error" if reply.isError() else "ok")
        reply = client.write_coil(1, True, slave=1)
        print("coil", "error" if reply.isError() else "ok")
    reply = client.read_holding_registers(0, 12, slave=1)
    if reply.isError():
        print("read error", reply)
        return 1
    decoder = BinaryPayloadDecoder.fromRegisters(
        reply.registers, byteorder=Endian.Big, wordorder=Endian.Big)
    print(" ".join("%.3f" % decoder.decode_32bit_float() for _ in range(6)))
    coils = client.read_coils(0, 8, slave=1)
    print("coils", "".join("1" if bit else "0" for bit in coils.bits[:8]))
    reply = client.read_holding_registers(0, 2, slave=1)
    print("ok" if not reply.isError() else "read error")
    client.close()
    return 0


def pyvisa_session(port, commands):
    import pyvisa

    manager = pyvisa.ResourceManager("@py")
    instrument = manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port)
    instrument.read_termination = "\n"
    instrument.write_termination = "\n"
    instrument.timeout = 5000
    for command in commands:
        if command.endswith("?"):
            print(instrument.query(command))
        else:
            instrument.write(command)
    instrument.close()
    return 0


if __name__ == "__main__":
    kind, port = sys.argv[1], int(sys.argv[2])
    if kind == "pymodbus":
        sys.exit(pymodbus_session(port, writes=len(sys.argv) > 3 and sys.argv[3] == "write"))
    sys.exit(pyvisa_session(port, sys.argv[3:]))
