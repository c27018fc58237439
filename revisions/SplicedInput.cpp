/*
 * Serves several separate byte ranges to qpdf as one continuous input. The constructor works out
 * where each piece starts; after that one running offset is turned into a piece and a place within
 * it by binary search over those starts. Bytes are copied only into the buffer a caller hands to
 * read().
 */
#include "SplicedInput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

SplicedInput::SplicedInput(std::string name, std::vector<QByteArrayView> pieces)
    : m_name(std::move(name)), m_pieces(std::move(pieces))
{
    for (const QByteArrayView& piece : m_pieces) {
        m_starts.push_back(m_size);
        m_size += piece.size();
    }
}

char SplicedInput::at(qpdf_offset_t offset) const
{
    // The first start beyond offset belongs to the next piece, hence the - 1. With starts 0 and
    // 100, offset 100 gives piece 1, place 0. An empty piece shares its start with the one after
    // it and is passed over.
    const auto piece = std::upper_bound(m_starts.begin(), m_starts.end(), offset) - m_starts.begin() - 1;
    return m_pieces[size_t(piece)][offset - m_starts[size_t(piece)]];
}

qpdf_offset_t SplicedInput::findAndSkipNextEOL()
{
    if (m_offset >= m_size) {
        last_offset = m_size;
        m_offset = m_size;
        return m_size;
    }
    qpdf_offset_t p = m_offset;
    while (p < m_size && at(p) != '\r' && at(p) != '\n')
        ++p;
    if (p >= m_size) {
        m_offset = m_size;
        return m_size;
    }
    const qpdf_offset_t result = p;
    ++p;
    // A run of CR and LF bytes counts as one line end, blank lines included.
    while (p < m_size && (at(p) == '\r' || at(p) == '\n'))
        ++p;
    m_offset = p;
    return result;
}

void SplicedInput::seek(qpdf_offset_t offset, int whence)
{
    qpdf_offset_t target = offset;
    if (whence == SEEK_END)
        target = m_size + offset;
    else if (whence == SEEK_CUR)
        target = m_offset + offset;
    if (target < 0)
        throw std::runtime_error(m_name + ": seek before the beginning");
    m_offset = target;
}

size_t SplicedInput::read(char* buffer, size_t length)
{
    if (m_offset >= m_size) {
        last_offset = m_size;
        return 0;
    }
    last_offset = m_offset;
    size_t done = 0;
    while (done < length && m_offset < m_size) {
        const auto piece = size_t(std::upper_bound(m_starts.begin(), m_starts.end(), m_offset) - m_starts.begin() - 1);
        const qpdf_offset_t within = m_offset - m_starts[piece];
        // Each turn stops at the end of its piece: with pieces of 100 and 50 bytes, 30 bytes from
        // offset 90 are copied as 10 and then 20.
        const size_t n = std::min<size_t>(length - done, size_t(m_pieces[piece].size() - within));
        std::memcpy(buffer + done, m_pieces[piece].data() + within, n);
        done += n;
        m_offset += qpdf_offset_t(n);
    }
    return done;
}

void SplicedInput::unreadCh(char)
{
    if (m_offset > 0)
        --m_offset;
}
