#include "panels/operator_channel.h"

#include "core/link/operator_exchange.h"
#include "core/text/code_page.h"

OperatorChannel::OperatorChannel(SupplyLink& link, ExchangeQueue& exchanges)
    : m_link(link), m_exchanges(exchanges) {}

bool OperatorChannel::sendCommand(std::u16string_view command) {
    if (!m_link.isOpen())
        return false;
    logCommand(command);
    // Written at once; a query holds the polls back until its answer is in.
    return m_exchanges.submitOperator(operatorExchange(textToAnsi(command)));
}

bool OperatorChannel::sendFrame(Exchange exchange) {
    logFrame(exchange.request);
    // A frame to one slave holds the polls back until its reply is in.
    return m_exchanges.submitOperator(std::move(exchange));
}

bool OperatorChannel::sendBytes(std::span<const std::uint8_t> bytes) {
    // Bytes that ask for an answer hold the polls back until it is in.
    return m_exchanges.submitOperator(operatorExchange(bytes));
}

void OperatorChannel::logCommand(std::u16string_view command) {
    m_log.echo(command);
    logged();
}

void OperatorChannel::logFrame(std::span<const std::uint8_t> frame) {
    m_log.logFrame(frame.data(), frame.size());
    logged();
}

void OperatorChannel::logged() {
    if (m_logChanged)
        m_logChanged();
}
